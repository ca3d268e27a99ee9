// The backup's file on disk: created (or replaced) only where a regular file
// may be, and each piece handed to the system as soon as it is written. One
// implementation per system: backup_file_posix.cpp (the offline klarix),
// backup_file_win32.cpp (klarix.exe, which names the file in UTF-16 so that
// no character is mapped to a look-alike on the way).
#pragma once

#include <string>
#include <string_view>

namespace klarix::decorators {

class BackupFile {
public:
    BackupFile() = default;
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;
    ~BackupFile() { Close(); }

    // Creates or replaces the file at `path` (UTF-8), after RefusedBackupPath
    // allowed it; false, with the reason in `error`, if it cannot.
    bool Create(const std::string& path, std::string* error);
    bool IsOpen() const { return handle_ != nullptr; }
    // All of `text`, or false.
    bool Write(std::string_view text);
    bool Close();

private:
    void* handle_ = nullptr;  // a FILE* or a HANDLE
};

}  // namespace klarix::decorators
