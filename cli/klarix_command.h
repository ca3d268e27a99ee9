// The whole command-line program over any registry: parses the arguments,
// runs check or fix through the repair core, writes the report, and returns
// the exit code. The Windows entry point passes the real registry.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "registry_access.h"
#include "repair_pass.h"

namespace klarix::cli {

// What the front end knows of the system the registry belongs to.
struct SystemFacts {
    AutorunLayout autorun = AutorunLayout::OneView;
    std::string ownSid;  // this process's user, if known
};

// `args` are the arguments after the program name. The report goes to
// `out`; usage errors and keys that could not be reached go to `err`.
int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, std::ostream& out,
              std::ostream& err, const SystemFacts& system = {});

}  // namespace klarix::cli
