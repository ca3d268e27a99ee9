#include "hive_save.h"

#include <sys/stat.h>

namespace klarix::hive {

SaveResult SaveHive(HiveRegistry& registry, HiveFile& hive, FileOps& ops,
                    const std::string& stamp) {
    SaveResult result;
    if (!registry.HasChanges(hive)) return result;
    const std::string& path = hive.Path();

    std::string error;
    const std::string backup = FreeBackupPath(path, stamp);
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

}  // namespace klarix::hive
