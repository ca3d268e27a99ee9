// A kernel handle (a token, an event, a file) closed when it goes out of
// scope, on every path.
#pragma once

#include <windows.h>

namespace klarix {

class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { Close(); }

    HANDLE Get() const { return handle_; }
    // For a call that hands a new handle back through a pointer; any handle
    // held before is closed first.
    HANDLE* Receive() {
        Close();
        return &handle_;
    }

private:
    void Close() {
        if (handle_) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

    HANDLE handle_ = nullptr;
};

}  // namespace klarix
