// Writing a changed hive back without ever putting its contents at risk:
// first a byte-for-byte backup beside it (never over an existing file), then
// the changed hive into a new file in the same directory, flushed, checked to
// open as a hive, and renamed over the original. Whatever step fails, the
// original is either untouched or wholly replaced, and the result says which.
#pragma once

#include <string>
#include <vector>

#include "backup_name.h"
#include "file_ops.h"
#include "hive_file.h"
#include "hive_registry.h"
#include "isolated_write.h"

namespace klarix::hive {

enum class SaveStage {
    NothingToSave,  // no value of this hive was changed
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
};

// Saves the hive if a value of it changed. `stamp` is YYYYMMDD-HHMMSS; the
// backup is FILE.klarix-backup-<stamp>, and each of its logs is backed up
// the same way beside it (the new hive leaves them stale: they are then
// never replayed over it). Once the new file is written the hive is
// released: it is saved once.
SaveResult SaveHive(HiveRegistry& registry, HiveFile& hive, FileOps& ops, const std::string& stamp);

}  // namespace klarix::hive
