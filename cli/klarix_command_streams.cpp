// RunKlarix over standard streams. In a file of its own so that klarix.exe,
// which writes through C streams, links none of the standard streams.
#include "klarix_command.h"
#include "stream_output.h"

namespace klarix::cli {

using report::ReportOutput;
using report::StreamOutput;

int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, std::ostream& out,
              std::ostream& err, const SystemFacts& system) {
    StreamOutput reportOut(out);
    StreamOutput reportErr(err);
    return RunKlarix(args, registry, static_cast<ReportOutput&>(reportOut),
                     static_cast<ReportOutput&>(reportErr), system);
}

}  // namespace klarix::cli
