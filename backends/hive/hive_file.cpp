#include "hive_file.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "little_endian.h"

namespace klarix::hive {

namespace {

std::string Reason(int error) {
    return error ? std::strerror(error) : "unknown error";
}

// The minor version from the base block, read before hivex sees the file so
// that the message for a file that is not a hive can say so plainly.
bool ReadHeader(const std::string& path, unsigned* minor, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open: " + Reason(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = path + ": not a regular file";
        return false;
    }
    std::uint8_t header[0x30] = {};
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "regf", 4) != 0) {
        *error = path + ": not a registry hive file";
        return false;
    }
    *minor = LittleEndian32(header + 0x18);
    // The base block says how many bytes of hive bins follow it. A file that
    // holds fewer is truncated; hivex would take the missing part for space
    // to grow into and allocate (and later write) all of it.
    const std::uint64_t bins = LittleEndian32(header + 0x28);
    if (bins == 0 || bins % 4096 != 0 ||
        4096 + bins > static_cast<std::uint64_t>(info.st_size)) {
        *error = path + ": truncated or damaged hive (its header counts " + std::to_string(bins) +
                 " bytes of hive bins, the file holds " +
                 std::to_string(info.st_size > 4096 ? info.st_size - 4096 : 0) + ")";
        return false;
    }
    return true;
}

}  // namespace

HiveFile::HiveFile(hive_h* handle, std::string path, bool writable, unsigned minor)
    : handle_(handle), path_(std::move(path)), writable_(writable), minor_(minor) {}

HiveFile::~HiveFile() {
    Release();
}

void HiveFile::Release() {
    if (handle_) hivex_close(handle_);
    handle_ = nullptr;
}

std::unique_ptr<HiveFile> HiveFile::Open(const std::string& path, bool writable,
                                         std::string* error) {
    unsigned minor = 0;
    if (!ReadHeader(path, &minor, error)) return nullptr;
    // Never HIVEX_OPEN_UNSAFE: a damaged hive is refused, not patched over.
    errno = 0;
    hive_h* handle = hivex_open(path.c_str(), writable ? HIVEX_OPEN_WRITE : 0);
    if (!handle) {
        *error = path + ": damaged or truncated hive: " + Reason(errno);
        return nullptr;
    }
    return std::unique_ptr<HiveFile>(new HiveFile(handle, path, writable, minor));
}

bool HiveFile::CommitTo(const std::string& path, std::string* error) {
    if (!handle_) {
        *error = path_ + ": already released";
        return false;
    }
    errno = 0;
    if (hivex_commit(handle_, path.c_str(), 0) != 0) {
        *error = path + ": cannot write the hive: " + Reason(errno);
        return false;
    }
    return true;
}

}  // namespace klarix::hive
