// The offline command line: the commands and options both builds share, and
// the hive files to work on (--windows DIR, or --software, --ntuser and
// --usrclass), read and judged before any hive is opened.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "installation.h"

namespace klarix::cli {

// What the command line asks for, the hive files found included.
struct OfflineRequest {
    CommandLine line;
    hive::Installation targets;
};

// The command line read and the installation's hive files found: false with
// `*code` the exit code once all is said (help, the version, a usage error,
// an installation that is not there), said on `out` or `err`.
bool ParseOfflineRequest(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err, OfflineRequest* request, int* code);

// The command line of the profile at `index`: with several profiles, each
// one's --backup file gets the profile's number.
CommandLine LineForProfile(const CommandLine& line, std::size_t index);

// The --help text of the offline build: only the usage it takes.
std::string OfflineUsageText();

}  // namespace klarix::cli
