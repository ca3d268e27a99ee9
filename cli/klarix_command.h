// The whole command-line program over any registry: parses the arguments,
// runs check or fix through the repair core, writes the report, and returns
// the exit code. The Windows entry point passes the real registry.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "command_line.h"
#include "registry_access.h"
#include "repair_pass.h"
#include "repair_report.h"
#include "report_output.h"

namespace klarix::cli {

// What the front end knows of the system the registry belongs to.
struct SystemFacts {
    AutorunLayout autorun = AutorunLayout::OneView;
    std::string ownSid;  // this process's user, if known
};

// One check or fix over `registry`, as `line` asks (its command is Check or
// Fix), over the keys `scope` names, into `report`; nothing is written but
// what went wrong with the backup file, to `err`. False, with nothing
// examined or changed, if the backup file cannot be created.
bool RunRepair(const CommandLine& line, RegistryAccess& registry, const RepairScope& scope,
               report::ReportOutput& err, report::RepairReport* report);

// The report as text, or as JSON if `json`.
void WriteReport(const report::RepairReport& report, bool json, report::ReportOutput& out);

// One line on `err` for each key the repair could not reach, `advice` after it.
void WriteUnreachableKeys(const report::RepairReport& report, const char* advice,
                          report::ReportOutput& err);

// `args` are the arguments after the program name. The report goes to
// `out`; usage errors and keys that could not be reached go to `err`.
int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry,
              report::ReportOutput& out, report::ReportOutput& err, const SystemFacts& system = {});
// The same over standard streams.
int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, std::ostream& out,
              std::ostream& err, const SystemFacts& system = {});

}  // namespace klarix::cli
