// The report for a script: one JSON document, described by
// docs/klarix-report.schema.json. All text is ASCII: registry data is
// escaped as in the text report, so that no byte the worm wrote can make
// the document invalid.
#pragma once

#include <nlohmann/json.hpp>

#include "log_replay_summary.h"
#include "repair_report.h"
#include "report_output.h"

namespace klarix::report {

// The document, for a caller that carries it inside a document of its own.
nlohmann::ordered_json JsonReportDocument(const RepairReport& report);

// Writes `document` as this program writes every JSON document: indented,
// ASCII only, and never an exception for a byte it cannot encode.
void WriteJsonDocument(const nlohmann::ordered_json& document, ReportOutput& out);

// What was replayed from a dirty hive's logs (the schema's logReplay).
nlohmann::ordered_json ReplayJson(const LogReplaySummary& replay);

void WriteJsonReport(const RepairReport& report, ReportOutput& out);

}  // namespace klarix::report
