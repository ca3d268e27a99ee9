// The names of the backups a save leaves beside a hive.
#pragma once

#include <string>

namespace klarix::hive {

// The current time, in UTC, as YYYYMMDD-HHMMSS.
std::string BackupStamp();

// FILE.klarix-backup-<stamp>, or with -2, -3, ... after it if that exists
// already: a backup never replaces a file. Empty if a hundred names are taken.
std::string FreeBackupPath(const std::string& path, const std::string& stamp);

}  // namespace klarix::hive
