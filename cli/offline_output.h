// The offline report, text or JSON, in two parts: all of it before the first
// hive is replaced, then only the closing lines that name the hives
// replaced; the exit code of the whole run; and what goes to standard error
// once the hives are replaced.
#pragma once

#include <ostream>

#include "offline_options.h"
#include "offline_run.h"

namespace klarix::cli {

// Writes the report but its closing lines, and flushes it: false if it could
// not be written whole (the stream failed, or memory ran out).
bool WriteOfflineReport(const OfflineRequest& request, const OfflineRun& run, std::ostream& out);

// Writes the closing lines, which say what each hive's save came to, with
// `code` the exit code: false if they could not be written.
bool WriteOfflineReportEnd(const OfflineRequest& request, const OfflineRun& run, int code,
                           std::ostream& out);

// The run's exit code: the most severe of the profiles', 3 if a hive was not
// saved, reopened or fully examined, and 2 for a usage error.
int OfflineExitCode(const OfflineRun& run);

// The hives replaced, each with a space before it; empty if none.
std::string ReplacedHives(const OfflineRun& run);

// After the closing lines: the keys that could not be reached, each hive
// that was not saved, and which were replaced if not all were.
void WriteOfflineErrors(const OfflineRun& run, std::ostream& err);

}  // namespace klarix::cli
