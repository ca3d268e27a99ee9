// klarix on Linux: the same check and fix as klarix.exe, over the hive files
// of a Windows installation that is not running. The repair runs once per
// user profile (offline there is no current user); the hives that changed are
// saved each with a backup beside it, after every profile has been repaired.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "file_ops.h"

namespace klarix::cli {

// `args` are the arguments after the program name; `stamp` names the
// backups (YYYYMMDD-HHMMSS).
int RunOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               hive::FileOps& ops, const std::string& stamp);

}  // namespace klarix::cli
