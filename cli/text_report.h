// The report for a person: one block per command key, the policy value, the
// Run key, and the summary line last.
#pragma once

#include <string>

#include "repair_report.h"
#include "report_output.h"

namespace klarix::cli {

void WriteTextReport(const RepairReport& report, ReportOutput& out);

// The last line of the text report, also carried by the JSON report.
std::string SummaryLine(const RepairReport& report);

// A value as the reports show it: escaped text for string types (between
// quotes, with quotes escaped, if `quoted`), a number for a four-byte
// REG_DWORD, hex bytes otherwise.
std::string DescribeData(std::uint32_t type, const std::vector<std::uint8_t>& data, bool quoted);

}  // namespace klarix::cli
