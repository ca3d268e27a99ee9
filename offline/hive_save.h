// Writing a changed hive back without ever putting its contents at risk:
// first a byte-for-byte backup beside it (never over an existing file), then
// the changed hive into a new file in the same directory, flushed, checked to
// open as a hive, and renamed over the original. Whatever step fails, the
// original is either untouched or wholly replaced, and the result says which.
#pragma once

#include <string>

#include "hive_file.h"
#include "hive_registry.h"

namespace klarix::hive {

// The file steps, each replaceable so that tests can make one fail.
class FileOps {
public:
    virtual ~FileOps() = default;
    // Copies `from` to `to`, which is created and must not exist, and flushes it.
    virtual bool CopyNew(const std::string& from, const std::string& to, std::string* error);
    // Writes the hive's memory image to `to`, a new file, and flushes it.
    virtual bool WriteHive(HiveFile& hive, const std::string& to, std::string* error);
    // Renames `from` over `to`, then flushes the directory.
    virtual bool Replace(const std::string& from, const std::string& to, std::string* error);
    virtual void Remove(const std::string& path);
};

enum class SaveStage {
    NothingToSave,  // no value of this hive was changed
    Saved,          // replaced; the backup holds the original
    BackupFailed,   // original unchanged, no backup
    WriteFailed,    // original unchanged, backup kept
    ReplaceFailed,  // original unchanged, backup kept
};

struct SaveResult {
    SaveStage stage = SaveStage::NothingToSave;
    std::string backupPath;  // set once the backup exists
    std::string message;     // one line for the report on failure
};

// `stamp` is YYYYMMDD-HHMMSS; the backup is FILE.klarix-backup-<stamp>.
// Once the new file is written the hive is released: it is saved once.
enum class IsolatedWrite {
    Written,       // the changes were applied and the hive written to the file
    Failed,        // an ordinary failure; the error says what
    HiveRejected,  // hivex aborted on the hive's own structures while changing it
    Crashed,       // the writing process died some other way
};

// Applies the hive's changes and writes it to `to` in a child process, so
// that a hive hivex gives up on (its consistency checks abort the process)
// ends the work on that hive only, not the whole run. The parent's image of
// the hive is left as it was: it is not needed once the file is written.
IsolatedWrite ApplyAndWriteIsolated(HiveRegistry& registry, HiveFile& hive, FileOps& ops,
                                    const std::string& to, std::string* error);

SaveResult SaveHive(HiveRegistry& registry, HiveFile& hive, FileOps& ops, const std::string& stamp);

// The current time, in UTC, as YYYYMMDD-HHMMSS.
std::string BackupStamp();

}  // namespace klarix::hive
