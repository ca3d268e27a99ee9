// The whole command-line program over any registry: parses the arguments,
// runs check or fix through the repair core, writes the report, and returns
// the exit code. The Windows entry point passes the real registry.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "registry_access.h"
#include "report_output.h"

namespace klarix::cli {

// `args` are the arguments after the program name. The report goes to
// `out`; usage errors and keys that could not be reached go to `err`.
int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, ReportOutput& out,
              ReportOutput& err);
// The same over standard streams.
int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, std::ostream& out,
              std::ostream& err);

}  // namespace klarix::cli
