// The report for a person: one block per command key, the policy value, the
// Run key, and the summary line last.
#pragma once

#include <string>

#include "log_replay_summary.h"
#include "repair_report.h"
#include "report_output.h"

namespace klarix::report {

void WriteTextReport(const RepairReport& report, ReportOutput& out);

// The lines that say what was replayed from a dirty hive's logs.
std::string ReplayText(const LogReplaySummary& replay);

// The last line of the text report, also carried by the JSON report.
std::string SummaryLine(const RepairReport& report);

}  // namespace klarix::report
