#include "hive_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

namespace klarix::hive {

namespace {

// The writer child's exit code for an ordinary failure it has described.
constexpr int kWriterFailed = 3;

std::string Reason() {
    return errno ? std::strerror(errno) : "unknown error";
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool FileOps::CopyNew(const std::string& from, const std::string& to, std::string* error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        *error = from + ": cannot read: " + Reason();
        return false;
    }
    struct stat info {};
    const mode_t mode = ::fstat(in, &info) == 0 ? (info.st_mode & 0777) : 0644;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        *error = to + ": cannot create: " + Reason();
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
            *error = from + ": cannot read: " + Reason();
            ok = false;
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, got - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                *error = to + ": cannot write: " + Reason();
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    if (ok && ::fsync(out) != 0) {
        *error = to + ": cannot flush: " + Reason();
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        *error = to + ": cannot close: " + Reason();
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
        *error = to + ": cannot open: " + Reason();
        return false;
    }
    bool ok = hive.WriteImage(fd, error);
    if (ok && ::fsync(fd) != 0) {
        *error = to + ": cannot flush: " + Reason();
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        *error = to + ": cannot close: " + Reason();
        ok = false;
    }
    return ok;
}

bool FileOps::Replace(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        *error = to + ": cannot replace: " + Reason();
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

IsolatedWrite ApplyAndWriteIsolated(HiveRegistry& registry, HiveFile& hive, FileOps& ops,
                                    const std::string& to, std::string* error) {
    int channel[2];
    if (::pipe(channel) != 0) {
        *error = to + ": cannot start the writer: " + Reason();
        return IsolatedWrite::Failed;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        *error = to + ": cannot start the writer: " + Reason();
        return IsolatedWrite::Failed;
    }
    if (child == 0) {
        ::close(channel[0]);
        // An abort in hivex ends this process plainly, whatever handler the
        // parent installed.
        std::signal(SIGABRT, SIG_DFL);
        std::string failure;
        const bool written =
            registry.ApplyChanges(hive, &failure) && ops.WriteHive(hive, to, &failure);
        if (!written && ::write(channel[1], failure.data(), failure.size()) < 0) failure.clear();
        ::_exit(written ? 0 : kWriterFailed);
    }
    ::close(channel[1]);
    std::string failure;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        failure.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return IsolatedWrite::Written;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kWriterFailed) {
        *error = failure;
        return IsolatedWrite::Failed;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) {
        *error = hive.Path() + ": damaged: hivex gave up on it while changing it";
        return IsolatedWrite::HiveRejected;
    }
    *error = hive.Path() + ": the writer stopped unexpectedly";
    return IsolatedWrite::Crashed;
}

namespace {

// A name beside `path` that nothing has, created empty by this run; empty
// if none could be had. Every name tried is a new one.
std::string CreateTemp(const std::string& path, const std::string& stamp, std::string* error) {
    const std::string base = path + ".klarix-new-" + stamp + "-" + std::to_string(::getpid());
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string candidate = base;
        if (attempt > 1) candidate += "-" + std::to_string(attempt);
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            *error = candidate + ": cannot create: " + Reason();
            return {};
        }
    }
    *error = base + ": no free name for a new file";
    return {};
}

bool SameContent(const std::string& path, std::uint64_t hash) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint64_t got = 0;
    const bool read = HashDescriptor(fd, &got);
    ::close(fd);
    return read && got == hash;
}

}  // namespace

SaveResult SaveHive(HiveRegistry& registry, HiveFile& hive, FileOps& ops,
                    const std::string& stamp) {
    SaveResult result;
    if (!registry.HasChanges(hive)) return result;
    const std::string& path = hive.Path();

    // The backup: under the first name free, never over a file.
    std::string error;
    std::string backup;
    for (int attempt = 1; attempt <= 100 && backup.empty(); ++attempt) {
        std::string candidate = path;
        candidate += ".klarix-backup-";
        candidate += stamp;
        if (attempt > 1) candidate += "-" + std::to_string(attempt);
        error.clear();
        errno = 0;
        if (ops.CopyNew(path, candidate, &error)) {
            backup = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (backup.empty()) {
        result.stage = SaveStage::BackupFailed;
        result.message = path + ": not changed: no backup could be made" +
                         (error.empty() ? std::string() : ": " + error);
        return result;
    }
    // It must hold what was read and repaired, not what another program
    // wrote since.
    if (!SameContent(backup, hive.ContentHash())) {
        ops.Remove(backup);
        result.stage = SaveStage::BackupFailed;
        result.message = path + ": not changed: it was changed by another program since it was read";
        return result;
    }
    result.backupPath = backup;
    auto fail = [&](SaveStage stage, const std::string& temp, const std::string& why) {
        if (!temp.empty()) ops.Remove(temp);  // created by this run
        result.stage = stage;
        result.message = path + ": not changed (backup " + backup + "): " + why;
        return result;
    };

    const std::string temp = CreateTemp(path, stamp, &error);
    if (temp.empty()) return fail(SaveStage::WriteFailed, temp, error);
    // Nothing from here on reads through hivex: its view of the hive is given
    // back, so that a big hive is not held twice while its new file is checked.
    registry.Forget(hive);
    hive.DropReader();
    if (ApplyAndWriteIsolated(registry, hive, ops, temp, &error) != IsolatedWrite::Written) {
        return fail(SaveStage::WriteFailed, temp, error);
    }
    // The new file takes the place of the old one: its mode, owner and group too.
    struct stat made {};
    if (::lstat(temp.c_str(), &made) != 0 || !S_ISREG(made.st_mode) ||
        ((made.st_uid != hive.Owner() || made.st_gid != hive.Group()) &&
         ::lchown(temp.c_str(), hive.Owner(), hive.Group()) != 0) ||
        ::chmod(temp.c_str(), hive.Mode()) != 0) {
        return fail(SaveStage::WriteFailed, temp,
                    temp + ": cannot give it the original's mode, owner and group: " + Reason());
    }
    // What was written must open as a hive before it may replace one.
    if (!HiveFile::Open(temp, false, &error)) return fail(SaveStage::WriteFailed, temp, error);
    // And the original must still be the file that was read.
    if (!hive.StillTheFileRead(&error)) return fail(SaveStage::ReplaceFailed, temp, error);
    if (!ops.Replace(temp, path, &error)) return fail(SaveStage::ReplaceFailed, temp, error);
    hive.Release();
    result.stage = SaveStage::Saved;
    return result;
}

std::string BackupStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

}  // namespace klarix::hive
