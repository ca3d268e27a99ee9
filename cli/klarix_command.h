// The whole command-line program over any registry: parses the arguments,
// runs check or fix through the repair core, writes the report, and returns
// the exit code. The Windows entry point passes the real registry.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "registry_access.h"
#include "repair_report.h"

namespace klarix::cli {

// `args` are the arguments after the program name. The report goes to
// `out`; usage errors and keys that could not be reached go to `err`.
int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, std::ostream& out,
              std::ostream& err);

// The same for check and fix, but the report is handed back instead of
// written, for callers that write it later (the offline command writes
// every report before the first hive file is replaced). False, with the
// exit code in `*code` and the reason on `err`, when there is no report:
// a usage error, help, the version, or a failure. The keys that could not
// be reached are reported on `err` as RunKlarix reports them.
bool RunKlarixForReport(const std::vector<std::string>& args, RegistryAccess& registry,
                        std::ostream& err, RepairReport* report, int* code);

}  // namespace klarix::cli
