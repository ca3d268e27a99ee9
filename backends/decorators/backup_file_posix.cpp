#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backup_file.h"
#include "device_name.h"

namespace klarix::decorators {

namespace {

std::FILE* File(void* handle) {
    return static_cast<std::FILE*>(handle);
}

}  // namespace

std::string RefusedBackupPath(const std::string& path) {
    // A Windows path's rules, though nothing here resolves it further: the
    // file may be meant for a Windows disk, and these names are no files' there.
    if (InDeviceNamespace(path, path)) return "the name is a device's, not a file's";
    // Something that is there already must be a file: opening a pipe would
    // wait, and a device would swallow the backup.
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return "it is not a regular file";
    }
    return {};
}

bool BackupFile::Create(const std::string& path, std::string* error) {
    Close();
    *error = RefusedBackupPath(path);
    if (!error->empty()) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    handle_ = file;
    struct stat opened {};
    if (fstat(fileno(file), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        *error = "it is not a regular file";
        Close();
        return false;
    }
    return true;
}

bool BackupFile::Write(std::string_view text) {
    return handle_ && std::fwrite(text.data(), 1, text.size(), File(handle_)) == text.size() &&
           std::fflush(File(handle_)) == 0;
}

bool BackupFile::Close() {
    if (!handle_) return true;
    const bool ok = std::fclose(File(handle_)) == 0;
    handle_ = nullptr;
    return ok;
}

}  // namespace klarix::decorators
