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

}  // namespace

std::string ErrnoReason() {
    return errno ? std::strerror(errno) : "unknown error";
}

bool FileOps::CopyNew(const std::string& from, const std::string& to, std::string* error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
    // Owned like the original where the running user may say so; otherwise
    // the backup stays the running user's, with the original's mode.
    if (::fchown(out, info.st_uid, info.st_gid) != 0) errno = 0;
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
    // `to` was created empty by this run; it is written through, never followed.
    const int fd = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = to + ": cannot open: " + ErrnoReason();
        return false;
    }
    bool ok = hive.WriteImage(fd, error);
    if (ok && ::fsync(fd) != 0) {
        *error = to + ": cannot flush: " + ErrnoReason();
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        *error = to + ": cannot close: " + ErrnoReason();
        ok = false;
    }
    return ok;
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
