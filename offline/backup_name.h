// The names of the files a save makes beside a hive: its backup and the new
// file that replaces it.
#pragma once

#include <string>

namespace klarix::hive {

// The current time, in UTC, as YYYYMMDD-HHMMSS.
std::string BackupStamp();

// How many names a save tries for each file before it gives up.
inline constexpr int kMostNameAttempts = 100;

// FILE.klarix-backup-<stamp> for the first attempt, with -2, -3, ... after it
// for the next ones. Each is created with O_EXCL, so a backup never replaces
// a file.
std::string BackupPathCandidate(const std::string& path, const std::string& stamp, int attempt);

// FILE.klarix-new-<stamp>-<pid>, and so on: another run, even in the same
// second, tries other names.
std::string TempPathCandidate(const std::string& path, const std::string& stamp, int attempt);

// Whether `entry` of a hive's directory is named as a new file of the hive
// `name` is: one a run that was killed may have left.
bool IsTempNameOf(const std::string& name, const std::string& entry);

}  // namespace klarix::hive
