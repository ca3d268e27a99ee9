#include "offline_command.h"

#include "offline_options.h"
#include "offline_output.h"
#include "offline_run.h"
#include "stop_cleanup.h"

namespace klarix::cli {

using report::kExitClean;
using report::kExitUnreachable;

int RunOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               hive::FileOps& ops, const std::string& stamp) {
    OfflineRequest request;
    int code = kExitClean;
    if (!ParseOfflineRequest(args, out, err, &request, &code)) return code;
    OfflineRun run;
    if (!RunOfflineProfiles(request, ops, stamp, err, &run)) return kExitUnreachable;

    // Every report is out, flushed, before the first hive is replaced: a
    // report that cannot be written replaces nothing. A hive that cannot be
    // replaced after that is told in the closing lines, in the exit code and
    // on standard error; what was written before stays as it was.
    if (!WriteOfflineReport(request, run, out)) {
        AbandonSaves(ops, "the report could not be written", &run);
        hive::ForgetRun();
        err << "klarix: the report could not be written to standard output; no hive file was "
               "replaced\n";
        return kExitUnreachable;
    }
    CommitSaves(ops, &run);
    code = OfflineExitCode(run);

    // Then the closing lines, which say what was replaced.
    if (!WriteOfflineReportEnd(request, run, code, out)) {
        const std::string replaced = ReplacedHives(run);
        err << "klarix: the end of the report could not be written to standard output; replaced:"
            << (replaced.empty() ? std::string(" nothing") : replaced) << "\n";
        code = kExitUnreachable;
    }
    WriteOfflineErrors(run, err);
    hive::ForgetRun();
    return code;
}

}  // namespace klarix::cli
