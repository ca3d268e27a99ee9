#include "offline_run.h"

#include <map>
#include <utility>

#include "escaped_text.h"
#include "hive_log_files.h"
#include "klarix_command.h"
#include "saved_report.h"
#include "stop_cleanup.h"
#include "stream_output.h"

namespace klarix::cli {

using report::EscapedName;
using report::kExitUsage;
using report::LogReplaySummary;
using report::StreamOutput;

namespace {

std::vector<LogReplaySummary> ReplaysOf(const hive::OfflineSession& session) {
    std::vector<LogReplaySummary> replays;
    for (const hive::HiveFile* hive : session.Hives()) {
        const hive::LogReplay& replay = hive->Logs().Replay();
        if (replay.outcome != hive::LogReplay::Outcome::Replayed) continue;
        LogReplaySummary summary;
        summary.hive = hive->Path();
        summary.format = hive::LogFormatName(replay.format);
        summary.primarySequence = replay.primarySequence;
        summary.secondarySequence = replay.secondarySequence;
        summary.baseBlockFromLog = replay.baseBlockFromLog;
        for (const hive::ReplayedEntry& entry : replay.entries) {
            summary.entries.push_back({entry.log, entry.sequence, entry.pages});
        }
        summary.sequenceAfter = replay.sequenceAfter;
        replays.push_back(std::move(summary));
    }
    return replays;
}

// A profile's run while the run goes on: where each key its report names
// is, found while the profile is the one selected, and then what that says.
struct ProfileInProgress {
    ProfileRun run;
    std::map<KeyIdentity, hive::HiveRegistry::KeyLocation> located;
    KeyHives hives;
};

// Each key's hive, and whether any profile's run changed it: taken once
// every profile has run: a machine's key that an earlier profile's run
// repaired is one a later profile's report finds correct.
KeyHives HivesOf(const hive::OfflineSession& session,
                 const std::map<KeyIdentity, hive::HiveRegistry::KeyLocation>& located) {
    KeyHives hives;
    for (const auto& [key, location] : located) {
        hives[key] = {location.hive ? location.hive->Path() : std::string(),
                      session.Changed(location)};
    }
    return hives;
}

// The hives whose save was tried and did not, or will not, replace them.
void NoteUnsaved(OfflineRun* run) {
    for (const hive::HiveSaveReport& save : run->saves) {
        if (save.result.stage != hive::SaveStage::Saved &&
            save.result.stage != hive::SaveStage::Prepared) {
            run->unsaved.insert(save.path);
        }
    }
}

// The repair once per profile, the keys of each report located while its
// profile is the one selected; then whether each was changed by any of them.
std::vector<ProfileInProgress> RunEveryProfile(const OfflineRequest& request,
                                               hive::OfflineSession& session, std::ostream& err,
                                               bool* usageError) {
    StreamOutput errOut(err);
    std::vector<ProfileInProgress> profiles;
    session.ForEachProfile([&](RegistryAccess& registry, const hive::ProfileHives& profile) {
        ProfileInProgress& current = profiles.emplace_back();
        ProfileRun& profileRun = current.run;
        profileRun.profile = profile;
        RepairScope scope;
        scope.autorun = OfflineAutorunLayout(registry);
        profileRun.ran = RunRepair(LineForProfile(request.line, profiles.size() - 1), registry,
                                   scope, errOut, &profileRun.report);
        profileRun.code = profileRun.ran ? profileRun.report.summary.exitCode : kExitUsage;
        *usageError |= !profileRun.ran;
        if (!profileRun.ran) return;
        for (KeyIdentity& key : ReportedKeys(profileRun.report)) {
            const hive::HiveRegistry::KeyLocation location =
                session.Locate(key.root, key.path.c_str());
            current.located.emplace(std::move(key), location);
        }
    });
    for (ProfileInProgress& profile : profiles) profile.hives = HivesOf(session, profile.located);
    return profiles;
}

// What the session met on the way that the report cannot show as a key's.
void NoteSessionProblems(const hive::OfflineSession& session, std::ostream& err,
                         OfflineRun* run) {
    // A profile's hive that was changed or removed since it was checked.
    run->reopenFailed = !session.Failures().empty();
    for (const std::string& failure : session.Failures()) {
        err << "klarix: " << EscapedName(failure) << "\n";
    }
    // A hive whose structure is not sound was read as far as hivex reads it:
    // the report cannot say that is all of it.
    run->unsound = session.NotFullyExaminable();
    for (const hive::UnsoundHive& unsound : run->unsound) {
        err << "klarix: " << EscapedName(unsound.Line()) << "\n";
    }
}

// Every changed hive's save prepared (fix), or, after a usage error, none:
// every change the other profiles made in memory then stays unsaved, and
// their reports say so.
void DecideSaves(const OfflineRequest& request, hive::FileOps& ops, const std::string& stamp,
                 std::ostream& err, OfflineRun* run) {
    if (run->usageError) {
        if (request.line.command == Command::Fix) {
            for (const std::string& changed : run->session->ChangedHives()) {
                run->unsaved.insert(changed);
            }
        }
        err << "klarix: no hive file was changed\n";
    } else if (request.line.command == Command::Fix) {
        run->saves = run->session->Prepare(ops, stamp);
    }
    NoteUnsaved(run);
}

}  // namespace

bool RunOfflineProfiles(const OfflineRequest& request, hive::FileOps& ops,
                        const std::string& stamp, std::ostream& err, OfflineRun* run) {
    std::string error;
    run->session =
        hive::OfflineSession::Open(request.targets, request.line.command == Command::Fix, &error);
    if (!run->session) {
        err << "klarix: " << EscapedName(error) << "; no file was changed\n";
        return false;
    }
    run->replays = ReplaysOf(*run->session);
    std::vector<ProfileInProgress> profiles =
        RunEveryProfile(request, *run->session, err, &run->usageError);
    NoteSessionProblems(*run->session, err, run);
    DecideSaves(request, ops, stamp, err, run);

    // Each report says what the saves, now decided, give it.
    for (ProfileInProgress& profile : profiles) {
        ProfileRun& profileRun = profile.run;
        if (profileRun.ran) {
            profileRun.report = AsSaved(std::move(profileRun.report), profile.hives, run->unsaved);
            profileRun.code = profileRun.report.summary.exitCode;
        }
        run->profiles.push_back(std::move(profileRun));
    }
    return true;
}

void CommitSaves(hive::FileOps& ops, OfflineRun* run) {
    for (const hive::HiveSaveReport& save : run->saves) {
        if (save.result.stage == hive::SaveStage::Prepared) {
            hive::NoteHiveToReplace(save.path, EscapedName(save.path));
        }
    }
    run->session->Commit(ops, &run->saves);
    NoteUnsaved(run);
}

void AbandonSaves(hive::FileOps& ops, const std::string& why, OfflineRun* run) {
    run->session->Abandon(ops, why, &run->saves);
    NoteUnsaved(run);
}

}  // namespace klarix::cli
