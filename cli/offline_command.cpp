#include "offline_command.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "command_line.h"
#include "device_name.h"
#include "escaped_text.h"
#include "hive_log_files.h"
#include "json_report.h"
#include "klarix_command.h"
#include "offline_session.h"
#include "repair_report.h"
#include "stop_cleanup.h"
#include "stream_output.h"
#include "text_report.h"

namespace klarix::cli {

namespace {

using hive::Installation;
using hive::ProfileHives;

struct OfflineOptions {
    std::string windows;
    std::string software;
    std::vector<std::string> ntusers;
    std::vector<std::string> usrclasses;
    std::vector<std::string> rest;  // for the command-line core
    std::string error;
};

OfflineOptions SplitOptions(const std::vector<std::string>& args) {
    OfflineOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string* single = nullptr;
        std::vector<std::string>* repeated = nullptr;
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        const std::size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inlineValue = true;
        }
        if (name == "--windows") {
            single = &options.windows;
        } else if (name == "--software") {
            single = &options.software;
        } else if (name == "--ntuser") {
            repeated = &options.ntusers;
        } else if (name == "--usrclass") {
            repeated = &options.usrclasses;
        } else {
            options.rest.push_back(arg);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
                options.error = name + " needs a " + (name == "--windows" ? "directory" : "file");
                return options;
            }
            value = args[++i];
        }
        if (value.empty()) {
            options.error = name + " needs a " + (name == "--windows" ? "directory" : "file");
            return options;
        }
        if (single) {
            if (!single->empty()) {
                options.error = name + " given more than once";
                return options;
            }
            *single = value;
        } else {
            repeated->push_back(value);
        }
    }
    for (const std::string& arg : options.rest) {
        if (arg == "--user" || arg.rfind("--user=", 0) == 0) {
            options.error = "--user is for the running system; offline every profile's policy "
                            "value is cleared";
            return options;
        }
    }
    if (!options.windows.empty() &&
        (!options.software.empty() || !options.ntusers.empty() || !options.usrclasses.empty())) {
        options.error = "--windows cannot be combined with --software, --ntuser or --usrclass";
    }
    return options;
}

// The i-th --ntuser and the i-th --usrclass belong to the same profile.
Installation ExplicitTargets(const OfflineOptions& options) {
    Installation targets;
    targets.software = options.software;
    const std::size_t count = std::max(options.ntusers.size(), options.usrclasses.size());
    for (std::size_t i = 0; i < count; ++i) {
        ProfileHives profile;
        if (i < options.ntusers.size()) profile.ntuser = options.ntusers[i];
        if (i < options.usrclasses.size()) profile.usrclass = options.usrclasses[i];
        profile.name = "profile " + std::to_string(i + 1);
        targets.profiles.push_back(profile);
    }
    return targets;
}

// One file given twice would be saved twice, the second time over the first.
std::string FindDuplicate(const Installation& targets) {
    std::set<std::string> seen;
    std::vector<std::string> paths = {targets.software};
    for (const ProfileHives& p : targets.profiles) {
        paths.push_back(p.ntuser);
        paths.push_back(p.usrclass);
    }
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        std::error_code error;
        std::string canonical = std::filesystem::weakly_canonical(path, error).string();
        if (error) canonical = path;
        if (!seen.insert(canonical).second) return path;
    }
    return {};
}

// With several profiles, each one's --backup file gets the profile's number.
CommandLine LineForProfile(const CommandLine& line, std::size_t index) {
    CommandLine profileLine = line;
    if (line.backup && index > 0) profileLine.backupPath += "-" + std::to_string(index + 1);
    return profileLine;
}

// The exit codes are numbered from the least to the most severe (clean,
// damage, usage error, unreachable): of two profiles' codes, the run gives
// the more severe.
int MoreSevere(int a, int b) {
    static_assert(kExitClean < kExitDamage && kExitDamage < kExitUsage &&
                  kExitUsage < kExitUnreachable);
    return std::max(a, b);
}

const char* StageName(hive::SaveStage stage) {
    switch (stage) {
        case hive::SaveStage::NothingToSave: return "unchanged";
        case hive::SaveStage::Prepared: return "not replaced";
        case hive::SaveStage::Saved: return "saved";
        case hive::SaveStage::ReopenFailed: return "reopen failed";
        case hive::SaveStage::BackupFailed: return "backup failed";
        case hive::SaveStage::WriteFailed: return "write failed";
        case hive::SaveStage::ReplaceFailed: return "replace failed";
    }
    return "?";
}

// What the command line asks for, the hive files found included.
struct OfflineRequest {
    CommandLine line;
    Installation targets;
};

// The command line read and the installation's hive files found: false with
// `*code` the exit code once all is said (help, the version, a usage error,
// an installation that is not there).
bool ParseOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  OfflineRequest* request, int* code);

// The items of one report, in order: the fourteen rows, the policy, then
// each Run key examined.
constexpr std::size_t kPolicyItem = kRepairTable.size();
constexpr std::size_t kFirstRunItem = kPolicyItem + 1;

// The status of a change made in memory whose hive file was not replaced
// (ERROR_CANTWRITE).
constexpr RegStatus kErrorHiveNotSaved = 1013;

// One profile's repair: its report, unless its backup file could not be
// created (then nothing was examined or changed for it).
struct ProfileRun {
    ProfileHives profile;
    bool ran = false;
    RepairReport report;
    int code = kExitClean;
    // Where each item's key is, the hive file of each item, and whether its
    // key was changed by some profile's run.
    std::vector<hive::HiveRegistry::KeyLocation> keyOf;
    std::vector<std::string> hiveOf;
    std::vector<bool> changed;
    // The report for each way the saving of the hives it touches can end,
    // made before the first hive is replaced: by the bits of `hives`, bit i
    // set meaning hives[i] was not saved.
    std::vector<std::string> hives;
    std::vector<std::string> texts;
    std::vector<nlohmann::ordered_json> documents;
    std::vector<int> codes;

    std::size_t Variant(const std::set<std::string>& unsaved) const {
        std::size_t bits = 0;
        for (std::size_t i = 0; i < hives.size(); ++i) {
            if (unsaved.count(hives[i])) bits |= std::size_t{1} << i;
        }
        return bits;
    }
    int CodeGiven(const std::set<std::string>& unsaved) const {
        return codes.empty() ? code : codes[Variant(unsaved)];
    }
};

struct OfflineRun {
    std::unique_ptr<hive::OfflineSession> session;
    std::vector<LogReplaySummary> replays;  // the dirty hives, as recovered from their logs
    std::vector<ProfileRun> profiles;
    std::vector<hive::HiveSaveReport> saves;
    std::set<std::string> unsaved;  // hives changed but not replaced
    std::vector<std::string> unsound;  // hives read whose structure is not sound
    std::string replaced;           // the hives replaced, for a failure after that
    bool usageError = false;
    bool reopenFailed = false;
    int code = kExitClean;
};

// Every hive opened before anything is changed, the repair once per profile,
// every report made, then (fix) the save of every changed hive prepared:
// nothing is replaced yet. False, nothing changed, if a hive cannot be
// opened; backup file problems go to `err` as they happen.
bool RunProfiles(const OfflineRequest& request, hive::FileOps& ops, const std::string& stamp,
                 std::ostream& err, OfflineRun* run);
// The hives not replaced, and the exit code that follows, from the saves.
void Settle(OfflineRun* run);

// The report comes in two parts: all of it before the first hive is
// replaced, then only the closing lines that name the hives replaced.
void WriteOfflineText(const OfflineRequest& request, const OfflineRun& run, std::ostream& out);
void WriteOfflineTextEnd(const OfflineRequest& request, const OfflineRun& run, std::ostream& out);
void WriteOfflineJson(const OfflineRequest& request, OfflineRun& run, std::ostream& out);
void WriteOfflineJsonEnd(const OfflineRun& run, std::ostream& out);

}  // namespace

std::string OfflineUsageText() {
    return std::string("Usage: klarix check [--json] HIVES\n"
                       "       klarix fix [--json] [--backup FILE] HIVES\n"
                       "       klarix --help | --version\n"
                       "On the hive files of a Windows installation that is not running; HIVES is\n"
                       "--windows DIR, or --software FILE with --ntuser and --usrclass FILE.\n"
                       "\n") +
           CommandsHelpText() +
           "  --windows DIR    the mounted Windows directory: uses System32/config/SOFTWARE\n"
           "                   and every profile's NTUSER.DAT and UsrClass.dat under Users\n"
           "                   or Documents and Settings\n"
           "  --software FILE  the SOFTWARE hive\n"
           "  --ntuser FILE    a profile's NTUSER.DAT (repeatable)\n"
           "  --usrclass FILE  a profile's UsrClass.dat (repeatable; the n-th belongs to the\n"
           "                   n-th --ntuser)\n"
           "fix first copies each hive it changes to FILE.klarix-backup-YYYYMMDD-HHMMSS.\n" +
           ExitCodesHelpText();
}

namespace {

bool ParseOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  OfflineRequest* request, int* code) {
    const OfflineOptions options = SplitOptions(args);
    if (!options.error.empty()) {
        err << "klarix: " << options.error << "\n" << OfflineUsageText();
        *code = kExitUsage;
        return false;
    }
    request->line = ParseCommandLine(options.rest);
    const CommandLine& line = request->line;
    if (!line.error.empty()) {
        err << "klarix: " << line.error << "\n" << OfflineUsageText();
        *code = kExitUsage;
        return false;
    }
    if (line.command == Command::Help || line.command == Command::Version) {
        out << (line.command == Command::Help ? OfflineUsageText() : VersionText());
        *code = kExitClean;
        return false;
    }

    std::string error;
    if (!options.windows.empty()) {
        if (!hive::FindInstallation(options.windows, &request->targets, &error)) {
            err << "klarix: " << EscapedName(error) << "\n";
            *code = kExitUnreachable;
            return false;
        }
    } else if (!options.software.empty() || !options.ntusers.empty() ||
               !options.usrclasses.empty()) {
        request->targets = ExplicitTargets(options);
    } else {
        err << "klarix: give --windows DIR, or the hive files with --software, --ntuser and "
               "--usrclass\n"
            << OfflineUsageText();
        *code = kExitUsage;
        return false;
    }
    if (const std::string twice = FindDuplicate(request->targets); !twice.empty()) {
        err << "klarix: " << EscapedName(twice) << " is given more than once\n";
        *code = kExitUsage;
        return false;
    }
    // Each profile's backup file is judged before anything is run: one that
    // would be refused must not leave the others written.
    if (line.backup) {
        for (std::size_t i = 0; i < std::max<std::size_t>(request->targets.profiles.size(), 1);
             ++i) {
            const std::string path = LineForProfile(line, i).backupPath;
            const std::string refused = RefusedBackupPath(path);
            if (!refused.empty()) {
                err << "klarix: cannot write the backup file \"" << EscapedName(path)
                    << "\": " << refused << "; no hive file was changed\n";
                *code = kExitUsage;
                return false;
            }
        }
    }
    return true;
}

// What the report says once the hives in `unsaved` were not replaced: their
// changes were not made, and an item found correct only because an earlier
// step of the run changed its key (another profile's, or another row of the
// same key) is not correct in the file either.
RepairReport AsSaved(RepairReport report, const ProfileRun& run,
                     const std::set<std::string>& unsaved) {
    const auto lost = [&](std::size_t item) { return unsaved.count(run.hiveOf[item]) != 0; };
    const auto notSaved = [&](std::size_t item, ItemState state, Action action) {
        return lost(item) && (action == Action::Restored || action == Action::Cleared ||
                              (state == ItemState::Correct && run.changed[item]));
    };
    for (std::size_t i = 0; i < kRepairTable.size(); ++i) {
        CommandKeyEntry& entry = report.commandKeys[i];
        if (notSaved(i, entry.state, entry.action)) {
            entry.state = ItemState::WriteFailed;
            entry.status = kErrorHiveNotSaved;
            entry.action = Action::Failed;
        }
    }
    if (notSaved(kPolicyItem, report.policy.state, report.policy.action)) {
        report.policy.state = ItemState::WriteFailed;
        report.policy.status = kErrorHiveNotSaved;
        report.policy.action = Action::Failed;
    }
    for (std::size_t k = 0; k < report.runKeys.size(); ++k) {
        RunKeyEntry& runKey = report.runKeys[k];
        const std::size_t item = kFirstRunItem + k;
        for (RunValueEntry& value : runKey.values) {
            if (value.action == Action::Deleted && lost(item)) {
                value.status = kErrorHiveNotSaved;
                value.action = Action::Failed;
            }
        }
        if (runKey.state == ItemState::Correct && runKey.values.empty() &&
            notSaved(item, runKey.state, Action::None)) {
            runKey.state = ItemState::WriteFailed;
            runKey.status = kErrorHiveNotSaved;
        }
    }
    Summarize(report);
    return report;
}

// Makes the report for every way the saving of the hives it touches can end.
void MakeVariants(ProfileRun& run, const std::vector<std::string>& changed, bool json) {
    if (!run.ran) return;
    for (const std::string& hive : changed) {
        if (std::find(run.hiveOf.begin(), run.hiveOf.end(), hive) != run.hiveOf.end()) {
            run.hives.push_back(hive);
        }
    }
    for (std::size_t bits = 0; bits < (std::size_t{1} << run.hives.size()); ++bits) {
        std::set<std::string> unsaved;
        for (std::size_t i = 0; i < run.hives.size(); ++i) {
            if (bits & (std::size_t{1} << i)) unsaved.insert(run.hives[i]);
        }
        const RepairReport report = AsSaved(run.report, run, unsaved);
        if (json) {
            run.documents.push_back(JsonReportDocument(report));
        } else {
            std::ostringstream text;
            StreamOutput textOut(text);
            WriteReport(report, false, textOut);
            run.texts.push_back(text.str());
        }
        run.codes.push_back(report.summary.exitCode);
    }
}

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

bool RunProfiles(const OfflineRequest& request, hive::FileOps& ops, const std::string& stamp,
                 std::ostream& err, OfflineRun* run) {
    const bool fix = request.line.command == Command::Fix;
    std::string error;
    run->session = hive::OfflineSession::Open(request.targets, fix, &error);
    hive::OfflineSession* session = run->session.get();
    if (!session) {
        err << "klarix: " << EscapedName(error) << "; no file was changed\n";
        return false;
    }
    run->replays = ReplaysOf(*session);
    StreamOutput errOut(err);
    bool& usageError = run->usageError;
    session->ForEachProfile([&](RegistryAccess& registry, const ProfileHives& profile) {
        ProfileRun profileRun;
        profileRun.profile = profile;
        RepairScope scope;
        scope.autorun = OfflineAutorunLayout(registry);
        profileRun.ran = RunRepair(LineForProfile(request.line, run->profiles.size()), registry,
                                   scope, errOut, &profileRun.report);
        profileRun.code = profileRun.ran ? profileRun.report.summary.exitCode : kExitUsage;
        usageError |= !profileRun.ran;
        // Where each item of the report lives, found while its profile is the one selected.
        for (const CommandKeyRepair& row : kRepairTable) {
            profileRun.keyOf.push_back(session->Locate(row.root, row.path));
        }
        profileRun.keyOf.push_back(session->Locate(kHkeyCurrentUser, kPolicyKeyPath));
        for (const RunKeyEntry& runKey : profileRun.report.runKeys) {
            profileRun.keyOf.push_back(
                session->Locate(kHkeyLocalMachine, runKey.openedPath.c_str()));
        }
        run->profiles.push_back(std::move(profileRun));
    });
    for (ProfileRun& profileRun : run->profiles) {
        for (const hive::HiveRegistry::KeyLocation& key : profileRun.keyOf) {
            profileRun.hiveOf.push_back(key.hive ? key.hive->Path() : std::string());
            profileRun.changed.push_back(session->Changed(key));
        }
    }
    // A profile's hive that was changed or removed since it was checked.
    run->reopenFailed = !session->Failures().empty();
    for (const std::string& failure : session->Failures()) {
        err << "klarix: " << EscapedName(failure) << "\n";
    }
    // A hive whose structure is not sound was read as far as hivex reads it:
    // the report cannot say that is all of it.
    run->unsound = session->NotFullyExaminable();
    for (const std::string& unsound : run->unsound) err << "klarix: " << EscapedName(unsound) << "\n";

    // Every report, for every way the saving can end, is made before the
    // first hive is replaced: nothing after that can fail but the files.
    std::vector<std::string> changed;
    if (fix) changed = session->ChangedHives();
    for (ProfileRun& profileRun : run->profiles) MakeVariants(profileRun, changed, request.line.json);

    if (fix && !usageError) run->saves = session->Prepare(ops, stamp);
    // A usage error saves nothing: every change the other profiles made in
    // memory stays unsaved, and their reports say so.
    if (usageError) {
        run->unsaved.insert(changed.begin(), changed.end());
        err << "klarix: no hive file was changed\n";
    }
    Settle(run);
    return true;
}

void Settle(OfflineRun* run) {
    run->replaced.clear();
    for (const auto& saved : run->saves) {
        if (saved.result.stage == hive::SaveStage::Saved) {
            run->replaced += " " + EscapedName(saved.path);
        } else if (saved.result.stage != hive::SaveStage::Prepared) {
            run->unsaved.insert(saved.path);
        }
    }
    run->code = kExitClean;
    for (const ProfileRun& profileRun : run->profiles) {
        run->code = MoreSevere(run->code, profileRun.CodeGiven(run->unsaved));
    }
    if (!run->unsaved.empty() || run->reopenFailed || !run->unsound.empty())
        run->code = kExitUnreachable;
    if (run->usageError) run->code = kExitUsage;
}

// Files a run that was killed left beside the hives: named, not removed.
void WriteLeftovers(const hive::OfflineSession& session, std::ostream& out) {
    if (session.Leftovers().empty()) return;
    out << "\nLeft beside the hives by an earlier run that was stopped (not removed: this run did "
           "not make them; delete them with rm once no klarix is running):\n";
    for (const std::string& path : session.Leftovers()) out << "  " << EscapedName(path) << "\n";
}

void WriteOfflineText(const OfflineRequest& request, const OfflineRun& run, std::ostream& out) {
    const bool fix = request.line.command == Command::Fix;
    const std::vector<ProfileRun>& runs = run.profiles;
    out << "Offline " << (fix ? "fix" : "check") << " of "
        << (request.targets.software.empty() ? "(no SOFTWARE hive)"
                                             : EscapedName(request.targets.software))
        << "\n";
    if (!run.replays.empty()) {
        out << "Dirty hives, replayed from their logs in memory as Windows would:\n";
        for (const LogReplaySummary& replay : run.replays) out << ReplayText(replay);
    }
    if (runs.size() > 1 || !runs[0].profile.name.empty()) {
        out << runs.size() << " profile(s)\n";
    }
    for (const ProfileRun& profileRun : runs) {
        const ProfileHives& profile = profileRun.profile;
        out << "\n== Profile " << (profile.name.empty() ? "(none)" : EscapedName(profile.name))
            << "\n";
        if (!profile.ntuser.empty()) out << "   NTUSER.DAT:   " << EscapedName(profile.ntuser) << "\n";
        if (!profile.usrclass.empty()) {
            out << "   UsrClass.dat: " << EscapedName(profile.usrclass) << "\n";
        }
        if (profileRun.ran) out << profileRun.texts[profileRun.Variant(run.unsaved)];
    }
    WriteLeftovers(*run.session, out);
}

void WriteOfflineTextEnd(const OfflineRequest& request, const OfflineRun& run, std::ostream& out) {
    if (request.line.command != Command::Fix && !run.unsound.empty()) {
        out << "\nHive files:\n";
        for (const std::string& unsound : run.unsound) {
            out << "  NOT FULLY EXAMINABLE: " << EscapedName(unsound) << "\n";
        }
    }
    if (request.line.command == Command::Fix) {
        out << "\nHive files:\n";
        if (run.saves.empty()) out << "  none changed\n";
        for (const auto& save : run.saves) {
            if (save.result.stage == hive::SaveStage::Saved) {
                out << "  saved " << EscapedName(save.path) << " (backup "
                    << EscapedName(save.result.backupPath) << ")\n";
                for (const std::string& log : save.result.logBackupPaths) {
                    out << "    its log backed up as " << EscapedName(log) << "\n";
                }
            } else {
                out << "  NOT SAVED: " << EscapedName(save.result.message) << "\n";
            }
        }
    }
}

// The document as this program writes every JSON document, as text.
std::string JsonText(const nlohmann::ordered_json& document) {
    std::ostringstream text;
    StreamOutput textOut(text);
    WriteJsonDocument(document, textOut);
    return text.str();
}

void WriteOfflineJson(const OfflineRequest& request, OfflineRun& run, std::ostream& out) {
    using nlohmann::ordered_json;
    ordered_json profiles = ordered_json::array();
    for (ProfileRun& profileRun : run.profiles) {
        ordered_json report = nullptr;
        if (profileRun.ran) report = std::move(profileRun.documents[profileRun.Variant(run.unsaved)]);
        profiles.push_back({{"name", EscapedName(profileRun.profile.name)},
                            {"ntuser", EscapedName(profileRun.profile.ntuser)},
                            {"usrclass", EscapedName(profileRun.profile.usrclass)},
                            {"exitCode", profileRun.CodeGiven(run.unsaved)},
                            {"report", std::move(report)}});
    }
    ordered_json replayed = ordered_json::array();
    for (const LogReplaySummary& replay : run.replays) replayed.push_back(ReplayJson(replay));
    ordered_json leftovers = ordered_json::array();
    for (const std::string& path : run.session->Leftovers()) leftovers.push_back(EscapedName(path));
    // All but the hives and the exit code, which follow once the hives are
    // replaced: the document is left open after its "hives" member's name.
    std::string text = JsonText({{"tool", "klarix"},
                                 {"offline", true},
                                 {"command", request.line.command == Command::Fix ? "fix" : "check"},
                                 {"software", EscapedName(request.targets.software)},
                                 {"replayed", std::move(replayed)},
                                 {"profiles", std::move(profiles)},
                                 {"leftovers", std::move(leftovers)}});
    text.erase(text.rfind('}'));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out << text << ",\n  \"hives\": ";
}

void WriteOfflineJsonEnd(const OfflineRun& run, std::ostream& out) {
    using nlohmann::ordered_json;
    ordered_json hives = ordered_json::array();
    for (const std::string& unsound : run.unsound) {
        hives.push_back({{"path", EscapedName(unsound.substr(0, unsound.find(": not fully examinable")))},
                         {"result", "not fully examinable"},
                         {"backup", ""},
                         {"message", EscapedName(unsound)}});
    }
    for (const auto& save : run.saves) {
        ordered_json logBackups = ordered_json::array();
        for (const std::string& log : save.result.logBackupPaths) {
            logBackups.push_back(EscapedName(log));
        }
        hives.push_back({{"path", EscapedName(save.path)},
                         {"result", StageName(save.result.stage)},
                         {"backup", EscapedName(save.result.backupPath)},
                         {"logBackups", std::move(logBackups)},
                         {"message", EscapedName(save.result.message)}});
    }
    std::string text = JsonText(hives);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // One level deeper than a document of its own.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3)) {
        text.insert(at + 1, "  ");
    }
    out << text << ",\n  \"exitCode\": " << run.code << "\n}\n";
}

}  // namespace

int RunOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               hive::FileOps& ops, const std::string& stamp) {
    OfflineRequest request;
    int code = kExitClean;
    if (!ParseOffline(args, out, err, &request, &code)) return code;
    OfflineRun run;
    if (!RunProfiles(request, ops, stamp, err, &run)) return kExitUnreachable;
    const bool json = request.line.json;

    // Every report is out, flushed, before the first hive is replaced: a
    // report that cannot be written replaces nothing.
    bool written = true;
    try {
        json ? WriteOfflineJson(request, run, out) : WriteOfflineText(request, run, out);
        out.flush();
        written = out.good();
    } catch (...) {
        written = false;  // only memory can run out here
    }
    if (!written) {
        run.session->Abandon(ops, "the report could not be written", &run.saves);
        hive::ForgetRun();
        err << "klarix: the report could not be written to standard output; no hive file was "
               "replaced\n";
        return kExitUnreachable;
    }
    for (const auto& save : run.saves) {
        if (save.result.stage == hive::SaveStage::Prepared) {
            hive::NoteHiveToReplace(save.path, EscapedName(save.path));
        }
    }
    run.session->Commit(ops, &run.saves);
    Settle(&run);

    // Then the closing lines, which say what was replaced.
    try {
        json ? WriteOfflineJsonEnd(run, out) : WriteOfflineTextEnd(request, run, out);
        out.flush();
        written = out.good();
    } catch (...) {
        written = false;
    }
    if (!written) {
        err << "klarix: the end of the report could not be written to standard output; replaced:"
            << (run.replaced.empty() ? std::string(" nothing") : run.replaced) << "\n";
        run.code = kExitUnreachable;
    }
    // Offline the keys are in files: there is no administrator to become.
    StreamOutput errOut(err);
    for (const ProfileRun& profileRun : run.profiles) {
        if (profileRun.ran) WriteUnreachableKeys(profileRun.report, "", errOut);
    }
    for (const auto& save : run.saves) {
        if (save.result.stage != hive::SaveStage::Saved)
            err << "klarix: " << EscapedName(save.result.message) << "\n";
    }
    if (!run.unsaved.empty()) {
        err << "klarix: "
            << (run.replaced.empty() ? "no hive file was replaced" : "replaced only:" + run.replaced)
            << "\n";
    }
    hive::ForgetRun();
    return run.code;
}

}  // namespace klarix::cli
