// GoogleTest's Notification, for the Windows test programs. They are built
// with MinGW's win32 thread model, which has no std::mutex, and that class is
// GoogleTest's one use of it (a start signal for the threads of its own
// tests, which none of these programs start). tests/CMakeLists.txt puts this
// ahead of every source and tells GoogleTest, through
// GTEST_HAS_NOTIFICATION_, that the class is already there; the rest of
// GoogleTest's locking is its own, over the Win32 API.
#pragma once

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { __atomic_store_n(&notified_, true, __ATOMIC_RELEASE); }
    void WaitForNotification() {
        while (!__atomic_load_n(&notified_, __ATOMIC_ACQUIRE)) {
        }
    }

private:
    bool notified_ = false;
};

}  // namespace testing::internal
