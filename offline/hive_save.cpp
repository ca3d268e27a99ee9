#include "hive_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "backup_name.h"
#include "file_protection.h"
#include "hive_log_files.h"
#include "path_parts.h"
#include "stop_cleanup.h"

namespace klarix::hive {

namespace {

void RemoveMade(const Directory& dir, FileOps& ops, const std::string& name, int* token) {
    if (name.empty()) return;
    ops.Remove(dir, name);
    ForgetCreated(*token);
    *token = -1;
}

void RemoveLogBackups(const Directory& dir, FileOps& ops, SaveResult* result) {
    for (std::size_t i = 0; i < result->logBackupNames.size(); ++i) {
        RemoveMade(dir, ops, result->logBackupNames[i], &result->logBackupTokens[i]);
    }
    result->logBackupNames.clear();
    result->logBackupTokens.clear();
    result->logBackupPaths.clear();
}

// Backs up each of the hive's logs beside it, each checked to hold what was
// read. False, with every log backup made removed and `why` set, if one
// could not be made or the log changed since it was read.
bool BackUpLogs(const HiveFile& hive, const Directory& dir, const TreeWalk& walk, FileOps& ops,
                const std::string& stamp, SaveResult* result, std::string* why) {
    const HiveLogs& logs = hive.Logs();
    for (std::size_t i = 0; i < logs.Paths().size(); ++i) {
        const std::string log = NameInPath(logs.Paths()[i]);
        std::string error;
        CreatedFile copy;
        std::uint64_t copied = 0;
        if (!BackUpBeside(
                ops, dir, walk, log,
                [&](int attempt) { return BackupPathCandidate(log, stamp, attempt); }, &copy,
                &copied, &error)) {
            RemoveLogBackups(dir, ops, result);
            *why = "no backup of its log " + dir.Named(log) + " could be made" +
                   (error.empty() ? std::string() : ": " + error);
            return false;
        }
        result->logBackupNames.push_back(copy.name);
        result->logBackupTokens.push_back(copy.stopToken);
        result->logBackupPaths.push_back(dir.Named(copy.name));
        if (copied != logs.Hashes()[i]) {
            RemoveLogBackups(dir, ops, result);
            *why =
                "its log " + dir.Named(log) + " was changed by another program since it was read";
            return false;
        }
    }
    return true;
}

}  // namespace

// In this process: the edits are the cell editor's own, over an image in
// memory that passed the structure check, and every one is bounds-checked;
// nothing in them can take the process down the way hivex's own writer
// once could.
bool ApplyAndWrite(HiveRegistry& registry, HiveFile& hive, FileOps& ops, int out,
                   const std::string& label, std::string* error) {
    try {
        return registry.ApplyChanges(hive, error) && ops.WriteHive(hive, out, label, error);
    } catch (const std::bad_alloc&) {
        *error = hive.Path() + ": not enough memory to change it";
        return false;
    }
}

Directory DirectoryAt(int fd, const std::string& path) {
    return {fd, FolderOfPath(path)};
}

Directory DirectoryOf(const HiveFile& hive) {
    return DirectoryAt(hive.DirectoryDescriptor(), hive.Path());
}

void DropNewFile(const Directory& dir, FileOps& ops, SaveResult* result) {
    RemoveMade(dir, ops, result->tempName, &result->tempToken);
    result->tempName.clear();
}

namespace {

// The backup of the hive, then of its logs: under the first names free,
// never over a file. They must hold what was read and repaired, not what
// another program wrote since. False, with nothing of it left and the
// stage and message set, if one of them cannot be made.
bool BackUpHiveAndLogs(const HiveFile& hive, const Directory& dir, const TreeWalk& walk,
                       FileOps& ops, const std::string& stamp, SaveResult* result) {
    const std::string& path = hive.Path();
    const std::string& name = hive.Name();
    std::string error;
    CreatedFile backup;
    std::uint64_t copied = 0;
    if (!BackUpBeside(
            ops, dir, walk, name,
            [&](int attempt) { return BackupPathCandidate(name, stamp, attempt); }, &backup,
            &copied, &error)) {
        result->stage = SaveStage::BackupFailed;
        result->message = path + ": not changed: no backup could be made" +
                          (error.empty() ? std::string() : ": " + error);
        return false;
    }
    result->backupName = backup.name;
    result->backupToken = backup.stopToken;
    std::string why;
    const bool unchanged = copied == hive.ContentHash();
    if (!unchanged) why = "it was changed by another program since it was read";
    // The logs with it: the hive and its logs are restored together.
    if (unchanged && BackUpLogs(hive, dir, walk, ops, stamp, result, &why)) {
        result->backupPath = dir.Named(backup.name);
        return true;
    }
    RemoveMade(dir, ops, result->backupName, &result->backupToken);
    result->backupName.clear();
    result->stage = SaveStage::BackupFailed;
    result->message = path + ": not changed: " + why;
    return false;
}

// Writes the edited hive to a new file beside it, with the original's
// protection, checked to open as a whole hive and flushed. On failure the
// new file is removed and `error` says why; the caller's result keeps the
// names of what is left.
bool WriteNewFile(HiveRegistry& registry, HiveFile& hive, const Directory& dir,
                  const TreeWalk& walk, FileOps& ops, const std::string& stamp, SaveResult* result,
                  std::string* error) {
    const std::string& name = hive.Name();
    const CreatedFile temp = CreateNewFile(
        dir, walk, [&](int attempt) { return TempPathCandidate(name, stamp, attempt); }, error);
    if (temp.fd < 0) return false;
    int tempFd = temp.fd;
    result->tempName = temp.name;
    result->tempToken = temp.stopToken;
    const std::string tempPath = dir.Named(temp.name);
    auto fail = [&]() {
        if (tempFd >= 0) ::close(tempFd);
        DropNewFile(dir, ops, result);
        return false;
    };
    // Nothing from here on reads through hivex: its view of the hive is given
    // back, so that a big hive is not held twice while its new file is checked.
    registry.Forget(hive);
    hive.DropReader();
    const bool written = ApplyAndWrite(registry, hive, ops, tempFd, tempPath, error);
    hive.DropImage();  // before the new file is read back: never two copies at once
    if (!written) return fail();
    // The new file takes the place of the old one: everything that protects
    // it too, or it does not take it.
    if (!CopyProtection(hive.Descriptor(), tempFd, hive.Path(), OwnerRule::Required, error))
        return fail();
    // What was written must open as a hive before it may replace one.
    if (!HiveFile::IsWholeHive(tempFd, tempPath, error)) return fail();
    struct stat made {};
    if (::fsync(tempFd) != 0 || ::fstat(tempFd, &made) != 0) {
        *error = tempPath + ": cannot flush: " + ErrnoText();
        return fail();
    }
    const int closing = tempFd;
    tempFd = -1;
    if (::close(closing) != 0) {
        *error = tempPath + ": cannot close: " + ErrnoText();
        return fail();
    }
    result->temp = IdentityOf(made);
    return true;
}

}  // namespace

SaveResult PrepareSave(HiveRegistry& registry, HiveFile& hive, const TreeWalk& walk, FileOps& ops,
                       const std::string& stamp) {
    SaveResult result;
    if (!registry.HasChanges(hive)) return result;
    const Directory dir = DirectoryOf(hive);
    if (!BackUpHiveAndLogs(hive, dir, walk, ops, stamp, &result)) return result;
    if (std::string error; !WriteNewFile(registry, hive, dir, walk, ops, stamp, &result, &error)) {
        result.stage = SaveStage::WriteFailed;
        result.message = hive.Path() + ": not changed (backup " + result.backupPath + "): " + error;
        return result;
    }
    result.stage = SaveStage::Prepared;
    return result;
}

void CommitSave(HiveFile& hive, const TreeWalk& walk, FileOps& ops, SaveResult* result) {
    if (result->stage != SaveStage::Prepared) return;
    const Directory dir = DirectoryOf(hive);
    auto fail = [&](const std::string& why) {
        DropNewFile(dir, ops, result);
        result->stage = SaveStage::ReplaceFailed;
        result->message = hive.Path() + ": not changed (backup " + result->backupPath + "): " + why;
    };
    // The directory held must still be the one the tree leads to (a hive
    // kept open since its save was prepared holds it all along), the new
    // file the one this run wrote, and the original the file that was read.
    WalkStop stop;
    const int walked = OpenWalked(walk, &stop);
    if (walked < 0) return fail(WalkFailure(walk, stop));
    ::close(walked);
    std::string error;
    struct stat named {};
    if (::fstatat(dir.fd, result->tempName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || IdentityOf(named) != result->temp) {
        const std::string why = dir.Named(result->tempName) + ": was changed by another program";
        ForgetCreated(result->tempToken);  // not ours any more: left alone
        result->tempToken = -1;
        result->tempName.clear();
        return fail(why);
    }
    if (!hive.StillTheFileRead(&error)) return fail(error);
    {
        StopsHeld held;
        if (!ops.Replace(dir, result->tempName, hive.Name(), &error)) return fail(error);
        NoteHiveReplaced(hive.Path());
        ForgetCreated(result->tempToken);
        ForgetCreated(result->backupToken);
        for (int token : result->logBackupTokens) ForgetCreated(token);
    }
    result->logBackupTokens.assign(result->logBackupTokens.size(), -1);
    result->tempToken = result->backupToken = -1;
    result->tempName.clear();
    hive.Release();
    result->stage = SaveStage::Saved;
}

void AbandonSave(const Directory& dir, FileOps& ops, const std::string& why, SaveResult* result) {
    if (result->stage != SaveStage::Prepared) return;
    RemoveMade(dir, ops, result->tempName, &result->tempToken);
    RemoveMade(dir, ops, result->backupName, &result->backupToken);
    RemoveLogBackups(dir, ops, result);
    result->tempName.clear();
    result->backupName.clear();
    result->backupPath.clear();
    result->stage = SaveStage::BackupFailed;
    result->message = why;
}

SaveResult SaveHive(HiveRegistry& registry, HiveFile& hive, const TreeWalk& walk, FileOps& ops,
                    const std::string& stamp) {
    SaveResult result = PrepareSave(registry, hive, walk, ops, stamp);
    CommitSave(hive, walk, ops, &result);
    return result;
}

}  // namespace klarix::hive
