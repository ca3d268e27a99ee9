#include "hive_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "backup_name.h"
#include "hive_log_files.h"

namespace klarix::hive {

namespace {

// A name beside `path` that nothing has, created empty by this run; empty
// if none could be had. Every name tried is a new one.
std::string CreateTemp(const std::string& path, const std::string& stamp, std::string* error) {
    for (int attempt = 1; attempt <= kMostNameAttempts; ++attempt) {
        std::string candidate = TempPathCandidate(path, stamp, attempt);
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            *error = candidate + ": cannot create: " + ErrnoReason();
            return {};
        }
    }
    *error = TempPathCandidate(path, stamp, 1) + ": no free name for a new file";
    return {};
}

// A copy of `path` under the first backup name free, never over a file;
// empty, with `error` set, if none could be made.
std::string BackUp(FileOps& ops, const std::string& path, const std::string& stamp,
                   std::string* error) {
    for (int attempt = 1; attempt <= kMostNameAttempts; ++attempt) {
        std::string candidate = BackupPathCandidate(path, stamp, attempt);
        error->clear();
        errno = 0;
        if (ops.CopyNew(path, candidate, error)) return candidate;
        if (errno != EEXIST) break;
    }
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
    const std::string backup = BackUp(ops, path, stamp, &error);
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
    // The logs with it: the hive and its logs are restored together.
    const HiveLogs& logs = hive.Logs();
    for (std::size_t i = 0; i < logs.Paths().size(); ++i) {
        const std::string& log = logs.Paths()[i];
        const std::string copy = BackUp(ops, log, stamp, &error);
        const bool same = !copy.empty() && SameContent(copy, logs.Hashes()[i]);
        if (!same) {
            if (!copy.empty()) ops.Remove(copy);
            for (const std::string& made : result.logBackupPaths) ops.Remove(made);
            ops.Remove(backup);
            result.logBackupPaths.clear();
            result.stage = SaveStage::BackupFailed;
            result.message = path + ": not changed: ";
            result.message += copy.empty() ? "no backup of its log " + log + " could be made" +
                                                 (error.empty() ? std::string() : ": " + error)
                                           : "its log " + log + " was changed by another program";
            if (!copy.empty()) result.message += " since it was read";
            return result;
        }
        result.logBackupPaths.push_back(copy);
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
                    temp + ": cannot give it the original's mode, owner and group: " +
                        ErrnoReason());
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

}  // namespace klarix::hive
