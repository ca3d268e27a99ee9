// The report for a script: one JSON document, described by
// docs/klarix-report.schema.json. All text is ASCII: registry data is
// escaped as in the text report, so that no byte the worm wrote can make
// the document invalid.
#pragma once


#include "repair_report.h"
#include "report_output.h"

namespace klarix::cli {

void WriteJsonReport(const RepairReport& report, ReportOutput& out);

}  // namespace klarix::cli
