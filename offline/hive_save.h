// Writing a changed hive back without ever putting its contents at risk, in
// two steps. Prepare: a byte-for-byte backup beside it (never over an
// existing file), then the changed hive into a new file in the same
// directory, flushed, given everything that protects the original, checked
// to open as a hive. Commit, once the report is out: the original checked to
// be still the file read, and the new file renamed over it. Whatever step
// fails, the original is either untouched or wholly replaced, and the result
// says which. Every step goes through the hive's directory descriptor.
#pragma once

#include <string>
#include <vector>

#include "backup_name.h"
#include "file_ops.h"
#include "hive_file.h"
#include "hive_registry.h"
#include "tree_walk.h"

namespace klarix::hive {

enum class SaveStage {
    NothingToSave,  // no value of this hive was changed
    Prepared,       // backup and new file made; the original not yet replaced
    Saved,          // replaced; the backup holds the original
    ReopenFailed,   // original unchanged: set aside to spare memory, it could not be opened again
    BackupFailed,   // original unchanged, no backup
    WriteFailed,    // original unchanged, backup kept
    ReplaceFailed,  // original unchanged, backup kept
};

struct SaveResult {
    SaveStage stage = SaveStage::NothingToSave;
    std::string backupPath;  // set once the backup exists
    // The backups of the hive's logs, in the order HiveLogs::Paths() gives.
    std::vector<std::string> logBackupPaths;
    std::string message;     // one line for the report on failure
    // While prepared: the files made beside the hive, and what a stop
    // removes of them.
    std::string backupName, tempName;
    FileIdentity temp;
    int backupToken = -1, tempToken = -1;
    std::vector<std::string> logBackupNames;
    std::vector<int> logBackupTokens;
};

// Makes the hive's changes in its image and writes it to `out`, an open
// file named `label` in messages. False, with the error, if an edit is
// refused, the edited image fails its structure check, memory runs out or
// the file cannot be written; the image is not to be written anywhere else
// then.
bool ApplyAndWrite(HiveRegistry& registry, HiveFile& hive, FileOps& ops, int out,
                   const std::string& label, std::string* error);

// Prepares the save of the hive if a value of it changed (`walk` leads to
// its directory). `stamp` is YYYYMMDD-HHMMSS; the backup is
// FILE.klarix-backup-<stamp>, and each of its logs is backed up the same way
// beside it (the new hive leaves them stale: they are then never replayed
// over it). Once the new file is written, the hive's memory is given back:
// it is saved once.
SaveResult PrepareSave(HiveRegistry& registry, HiveFile& hive, const TreeWalk& walk, FileOps& ops,
                       const std::string& stamp);

// Replaces the open hive by the new file prepared for it (`walk` leads to
// its directory): Saved, or ReplaceFailed with the new file removed and the
// backup kept.
void CommitSave(HiveFile& hive, const TreeWalk& walk, FileOps& ops, SaveResult* result);

// Gives a prepared save up, nothing replaced: the new file and the backup
// are removed. `dir` is the hive's directory.
void AbandonSave(const Directory& dir, FileOps& ops, const std::string& why, SaveResult* result);

// Both steps at once, for a caller with nothing to write in between.
SaveResult SaveHive(HiveRegistry& registry, HiveFile& hive, const TreeWalk& walk, FileOps& ops,
                    const std::string& stamp);

// Removes the new file of a save that will not be committed; the backup,
// which the report names, is kept.
void DropNewFile(const Directory& dir, FileOps& ops, SaveResult* result);

// The directory open at `fd`, which holds the file `path`; the hive's.
Directory DirectoryAt(int fd, const std::string& path);
Directory DirectoryOf(const HiveFile& hive);

}  // namespace klarix::hive
