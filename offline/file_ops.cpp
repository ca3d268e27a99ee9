#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace klarix::hive {

namespace {

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool Flush(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = path + ": cannot flush: " + ErrnoReason();
        if (fd >= 0) ::close(fd);
        return false;
    }
    return ::close(fd) == 0;
}

}  // namespace

std::string ErrnoReason() {
    return errno ? std::strerror(errno) : "unknown error";
}

bool FileOps::CopyNew(const std::string& from, const std::string& to, std::string* error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = from + ": cannot read: " + ErrnoReason();
        return false;
    }
    struct stat info {};
    const mode_t mode = ::fstat(in, &info) == 0 ? (info.st_mode & 0777) : 0644;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        *error = to + ": cannot create: " + ErrnoReason();
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = from + ": cannot read: " + ErrnoReason();
            ok = false;
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, got - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                *error = to + ": cannot write: " + ErrnoReason();
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    if (ok && ::fsync(out) != 0) {
        *error = to + ": cannot flush: " + ErrnoReason();
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        *error = to + ": cannot close: " + ErrnoReason();
        ok = false;
    }
    ::close(in);
    if (!ok) ::unlink(to.c_str());
    return ok;
}

bool FileOps::WriteHive(HiveFile& hive, const std::string& to, std::string* error) {
    // Created here first, so that nothing already there is written over.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = to + ": cannot create: " + ErrnoReason();
        return false;
    }
    ::close(fd);
    return hive.CommitTo(to, error) && Flush(to, error);
}

bool FileOps::Replace(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        *error = to + ": cannot replace: " + ErrnoReason();
        return false;
    }
    // The rename is done either way; flushing the directory makes it last.
    const int dir = ::open(DirectoryOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void FileOps::Remove(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace klarix::hive
