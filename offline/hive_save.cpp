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

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool Flush(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = path + ": cannot flush: " + Reason();
        if (fd >= 0) ::close(fd);
        return false;
    }
    return ::close(fd) == 0;
}

}  // namespace

bool FileOps::CopyNew(const std::string& from, const std::string& to, std::string* error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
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
    // Created here first, so that nothing already there is written over.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = to + ": cannot create: " + Reason();
        return false;
    }
    ::close(fd);
    return hive.CommitTo(to, error) && Flush(to, error);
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

SaveResult SaveHive(HiveRegistry& registry, HiveFile& hive, FileOps& ops,
                    const std::string& stamp) {
    SaveResult result;
    if (!registry.HasChanges(hive)) return result;
    const std::string& path = hive.Path();

    std::string error;
    std::string backup;
    for (int attempt = 1; attempt <= 100 && backup.empty(); ++attempt) {
        std::string candidate = path;
        candidate += ".klarix-backup-";
        candidate += stamp;
        if (attempt > 1) candidate += "-" + std::to_string(attempt);
        if (!Exists(candidate)) backup = candidate;
    }
    if (backup.empty() || !ops.CopyNew(path, backup, &error)) {
        result.stage = SaveStage::BackupFailed;
        result.message = path + ": not changed: no backup could be made" +
                         (error.empty() ? std::string() : ": " + error);
        return result;
    }
    result.backupPath = backup;

    const std::string temp = path + ".klarix-new-" + stamp;
    if (ApplyAndWriteIsolated(registry, hive, ops, temp, &error) != IsolatedWrite::Written) {
        ops.Remove(temp);
        result.stage = SaveStage::WriteFailed;
        result.message = path + ": not changed (backup " + backup + "): " + error;
        return result;
    }
    // The new file takes the place of the old one: its permissions too.
    struct stat original {};
    if (::stat(path.c_str(), &original) == 0) ::chmod(temp.c_str(), original.st_mode & 07777);
    // What was written must open as a hive before it may replace one. The
    // image in memory is not needed any more, and is given back first.
    hive.Release();
    if (!HiveFile::Open(temp, false, &error)) {
        ops.Remove(temp);
        result.stage = SaveStage::WriteFailed;
        result.message = path + ": not changed (backup " + backup + "): " + error;
        return result;
    }
    if (!ops.Replace(temp, path, &error)) {
        ops.Remove(temp);
        result.stage = SaveStage::ReplaceFailed;
        result.message = path + ": not changed (backup " + backup + "): " + error;
        return result;
    }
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
