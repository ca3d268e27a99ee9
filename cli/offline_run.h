// One offline check or fix, as the command line asks: every hive opened
// before anything is changed, the repair once per profile, then (fix) the
// save of every changed hive decided, each either prepared (its backup and
// its new file made) or given up with the reason, and each profile's report
// made from that. Nothing is replaced until CommitSaves, which the caller
// calls once the report is out.
#pragma once

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "log_replay_summary.h"
#include "offline_options.h"
#include "offline_session.h"
#include "repair_report.h"

namespace klarix::cli {

// One profile's repair: its report, unless its backup file could not be
// created (then nothing was examined or changed for it).
struct ProfileRun {
    hive::ProfileHives profile;
    bool ran = false;
    report::RepairReport report;  // as the hives' saves were decided
    int code = report::kExitClean;
};

struct OfflineRun {
    std::unique_ptr<hive::OfflineSession> session;
    std::vector<report::LogReplaySummary> replays;  // the dirty hives, as recovered from their logs
    std::vector<ProfileRun> profiles;
    std::vector<hive::HiveSaveReport> saves;
    std::set<std::string> unsaved;     // hives changed but not replaced
    std::vector<hive::UnsoundHive> unsound;  // hives read whose structure is not sound
    bool usageError = false;           // a profile's backup file could not be created
    bool reopenFailed = false;         // a profile's hive could not be opened again for its pass
};

// The run up to the replacing of the hives. False, nothing changed, if a
// hive cannot be opened; that, and every other problem met on the way,
// goes to `err` as it happens.
bool RunOfflineProfiles(const OfflineRequest& request, hive::FileOps& ops,
                        const std::string& stamp, std::ostream& err, OfflineRun* run);

// Replaces each hive prepared by its new file; a hive that cannot be
// replaced joins the unsaved.
void CommitSaves(hive::FileOps& ops, OfflineRun* run);

// Replaces none: the files prepared are removed; `why` says so.
void AbandonSaves(hive::FileOps& ops, const std::string& why, OfflineRun* run);

}  // namespace klarix::cli
