#include "offline_command.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "command_line.h"
#include "device_name.h"
#include "escaped_text.h"
#include "json_report.h"
#include "text_report.h"
#include "hive_registry.h"
#include "klarix_command.h"
#include "offline_session.h"
#include "repair_report.h"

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
std::vector<std::string> ArgsForProfile(const std::vector<std::string>& rest, std::size_t index) {
    std::vector<std::string> args = rest;
    if (index == 0) return args;
    const std::string suffix = "-" + std::to_string(index + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--backup" && i + 1 < args.size()) {
            args[i + 1] += suffix;
            break;
        }
        if (args[i].rfind("--backup=", 0) == 0) {
            args[i] += suffix;
            break;
        }
    }
    return args;
}

int Worse(int a, int b) {
    auto rank = [](int code) {
        return code == kExitUnreachable ? 3 : code == kExitUsage ? 2 : code == kExitDamage ? 1 : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

const char* StageName(hive::SaveStage stage) {
    switch (stage) {
        case hive::SaveStage::NothingToSave: return "unchanged";
        case hive::SaveStage::Saved: return "saved";
        case hive::SaveStage::BackupFailed: return "backup failed";
        case hive::SaveStage::WriteFailed: return "write failed";
        case hive::SaveStage::ReplaceFailed: return "replace failed";
    }
    return "?";
}


// The items of one report, in order: the fourteen rows, the policy, the Run key.
constexpr std::size_t kPolicyItem = kRepairTable.size();
constexpr std::size_t kRunItem = kPolicyItem + 1;
constexpr std::size_t kItems = kRunItem + 1;

// The status of a change made in memory whose hive file was not replaced
// (ERROR_CANTWRITE).
constexpr RegStatus kErrorHiveNotSaved = 1013;

struct ProfileRun {
    ProfileHives profile;
    bool hasReport = false;
    RepairReport report;
    int code = kExitClean;
    std::array<hive::HiveRegistry::KeyLocation, kItems> keyOf;  // where each item is
    std::array<std::string, kItems> hiveOf;  // the hive file of each item
    std::array<bool, kItems> changed{};      // its key was changed by some profile's run
    // The rendered report for each set of unsaved hives, by the bits of
    // `hives`: bit i set means hives[i] was not saved.
    std::vector<std::string> hives;
    std::vector<std::string> rendered;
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
    const std::string& ReportGiven(const std::set<std::string>& unsaved) const {
        static const std::string kNone;
        return rendered.empty() ? kNone : rendered[Variant(unsaved)];
    }
};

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
    for (RunValueEntry& value : report.runKey.values) {
        if (value.action == Action::Deleted && lost(kRunItem)) {
            value.status = kErrorHiveNotSaved;
            value.action = Action::Failed;
        }
    }
    if (report.runKey.state == ItemState::Correct && report.runKey.values.empty() &&
        notSaved(kRunItem, report.runKey.state, Action::None)) {
        report.runKey.state = ItemState::WriteFailed;
        report.runKey.status = kErrorHiveNotSaved;
    }
    Summarize(report);
    return report;
}

std::string Rendered(const RepairReport& report, bool json) {
    std::ostringstream text;
    json ? WriteJsonReport(report, text) : WriteTextReport(report, text);
    return text.str();
}

// Renders the report for every way the saving of the hives it touches can end.
void RenderVariants(ProfileRun& run, const std::vector<std::string>& changed, bool json) {
    if (!run.hasReport) return;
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
        run.rendered.push_back(Rendered(report, json));
        run.codes.push_back(report.summary.exitCode);
    }
}

void WriteOfflineReport(const Installation& targets, const std::vector<ProfileRun>& runs,
                        const std::vector<hive::HiveSaveReport>& saves,
                        const std::set<std::string>& unsaved, bool fix, bool json, int code,
                        std::ostream& out) {
    if (json) {
        using nlohmann::ordered_json;
        ordered_json profiles = ordered_json::array();
        for (const ProfileRun& run : runs) {
            profiles.push_back({{"name", EscapedName(run.profile.name)},
                                {"ntuser", EscapedName(run.profile.ntuser)},
                                {"usrclass", EscapedName(run.profile.usrclass)},
                                {"exitCode", run.CodeGiven(unsaved)},
                                {"report", ordered_json::parse(run.ReportGiven(unsaved), nullptr,
                                                               false)}});
        }
        ordered_json hives = ordered_json::array();
        for (const auto& save : saves) {
            hives.push_back({{"path", EscapedName(save.path)},
                             {"result", StageName(save.result.stage)},
                             {"backup", EscapedName(save.result.backupPath)},
                             {"message", EscapedName(save.result.message)}});
        }
        out << ordered_json{{"tool", "klarix"},
                            {"offline", true},
                            {"command", fix ? "fix" : "check"},
                            {"software", EscapedName(targets.software)},
                            {"profiles", std::move(profiles)},
                            {"hives", std::move(hives)},
                            {"exitCode", code}}
                   .dump(2, ' ', false, ordered_json::error_handler_t::replace)
            << "\n";
        return;
    }
    out << "Offline " << (fix ? "fix" : "check") << " of "
        << (targets.software.empty() ? "(no SOFTWARE hive)" : EscapedName(targets.software))
        << "\n";
    if (runs.size() > 1 || (!runs.empty() && !runs[0].profile.name.empty())) {
        out << runs.size() << " profile(s)\n";
    }
    for (const ProfileRun& run : runs) {
        out << "\n== Profile "
            << (run.profile.name.empty() ? "(none)" : EscapedName(run.profile.name)) << "\n";
        if (!run.profile.ntuser.empty())
            out << "   NTUSER.DAT:   " << EscapedName(run.profile.ntuser) << "\n";
        if (!run.profile.usrclass.empty()) {
            out << "   UsrClass.dat: " << EscapedName(run.profile.usrclass) << "\n";
        }
        out << run.ReportGiven(unsaved);
    }
    if (fix) {
        out << "\nHive files:\n";
        if (saves.empty()) out << "  none changed\n";
        for (const auto& save : saves) {
            if (save.result.stage == hive::SaveStage::Saved) {
                out << "  saved " << EscapedName(save.path) << " (backup "
                    << EscapedName(save.result.backupPath) << ")\n";
            } else {
                out << "  NOT SAVED: " << EscapedName(save.result.message) << "\n";
            }
        }
    }
}
}  // namespace

const char* OfflineUsageText() {
    return "\n"
           "Offline, on the hive files of a Windows installation that is not running:\n"
           "  --windows DIR    the mounted Windows directory: uses System32/config/SOFTWARE\n"
           "                   and every profile's NTUSER.DAT and UsrClass.dat under Users\n"
           "                   or Documents and Settings\n"
           "  --software FILE  the SOFTWARE hive\n"
           "  --ntuser FILE    a profile's NTUSER.DAT (repeatable)\n"
           "  --usrclass FILE  a profile's UsrClass.dat (repeatable; the n-th belongs to the\n"
           "                   n-th --ntuser)\n"
           "fix first copies each hive it changes to FILE.klarix-backup-YYYYMMDD-HHMMSS.\n";
}

int RunOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               hive::FileOps& ops, const std::string& stamp) {
    const OfflineOptions options = SplitOptions(args);
    if (!options.error.empty()) {
        err << "klarix: " << options.error << "\n" << UsageText() << OfflineUsageText();
        return kExitUsage;
    }
    const CommandLine line = ParseCommandLine(options.rest);
    if (!line.error.empty() || line.command == Command::Help || line.command == Command::Version) {
        hive::HiveRegistry none({});
        const int code = RunKlarix(options.rest, none, out, err);
        (line.error.empty() ? out : err)
            << (line.command == Command::Version ? "" : OfflineUsageText());
        return code;
    }
    const bool fix = line.command == Command::Fix;

    Installation targets;
    std::string error;
    if (!options.windows.empty()) {
        if (!hive::FindInstallation(options.windows, &targets, &error)) {
            err << "klarix: " << EscapedName(error) << "\n";
            return kExitUnreachable;
        }
    } else if (!options.software.empty() || !options.ntusers.empty() ||
               !options.usrclasses.empty()) {
        targets = ExplicitTargets(options);
    } else {
        err << "klarix: give --windows DIR, or the hive files with --software, --ntuser and "
               "--usrclass\n"
            << UsageText() << OfflineUsageText();
        return kExitUsage;
    }
    if (const std::string twice = FindDuplicate(targets); !twice.empty()) {
        err << "klarix: " << EscapedName(twice) << " is given more than once\n";
        return kExitUsage;
    }

    // Each profile's backup file is judged before anything is run: one that
    // would be refused must not leave the others written.
    if (line.backup) {
        for (std::size_t i = 0; i < std::max<std::size_t>(targets.profiles.size(), 1); ++i) {
            const CommandLine profileLine = ParseCommandLine(ArgsForProfile(options.rest, i));
            const std::string refused = RefusedBackupPath(profileLine.backupPath);
            if (!refused.empty()) {
                err << "klarix: cannot write the backup file \"" << EscapedName(profileLine.backupPath)
                    << "\": " << refused << "; no hive file was changed\n";
                return kExitUsage;
            }
        }
    }

    // Every hive is opened before anything is changed.
    auto session = hive::OfflineSession::Open(targets, fix, &error);
    if (!session) {
        err << "klarix: " << EscapedName(error) << "; no file was changed\n";
        return kExitUnreachable;
    }

    // Each profile's report, with the hive file each of its items lives in.
    std::vector<ProfileRun> runs;
    std::ostringstream warnings;
    bool usageError = false;
    session->ForEachProfile([&](RegistryAccess& registry, const ProfileHives& profile) {
        ProfileRun run;
        run.profile = profile;
        run.hasReport = RunKlarixForReport(ArgsForProfile(options.rest, runs.size()), registry,
                                           warnings, &run.report, &run.code);
        usageError |= run.code == kExitUsage;
        for (std::size_t i = 0; i < kRepairTable.size(); ++i) {
            run.keyOf[i] = session->Locate(kRepairTable[i].root, kRepairTable[i].path);
        }
        run.keyOf[kPolicyItem] = session->Locate(kHkeyCurrentUser, kPolicyKeyPath);
        run.keyOf[kRunItem] = session->Locate(kHkeyLocalMachine, kAutorunKeyPath);
        runs.push_back(std::move(run));
    });
    for (ProfileRun& run : runs) {
        for (std::size_t i = 0; i < kItems; ++i) {
            run.hiveOf[i] = run.keyOf[i].hive ? run.keyOf[i].hive->Path() : std::string();
            run.changed[i] = session->Changed(run.keyOf[i]);
        }
    }

    // Every report, for every way the saving can end, is written out before
    // the first hive is replaced: nothing after that can fail but the files.
    std::vector<std::string> changed = session->ChangedHives();
    if (!fix || usageError) changed.clear();  // a usage error changes nothing
    for (ProfileRun& run : runs) RenderVariants(run, changed, line.json);

    std::vector<hive::HiveSaveReport> saves;
    if (fix && !usageError) saves = session->Save(ops, stamp);
    session.reset();

    std::set<std::string> unsaved;
    for (const auto& save : saves) {
        if (save.result.stage != hive::SaveStage::Saved) unsaved.insert(save.path);
    }
    int code = kExitClean;
    for (const ProfileRun& run : runs) code = Worse(code, run.CodeGiven(unsaved));
    if (!unsaved.empty()) code = kExitUnreachable;
    if (usageError) code = kExitUsage;

    std::string replaced;
    for (const auto& save : saves) {
        if (save.result.stage == hive::SaveStage::Saved) replaced += " " + EscapedName(save.path);
    }
    try {
        WriteOfflineReport(targets, runs, saves, unsaved, fix, line.json, code, out);
    } catch (...) {
        // Only memory can run out here; what was done must still be said.
        err << "klarix: the report could not be written; replaced:"
            << (replaced.empty() ? std::string(" nothing") : replaced) << "\n";
    }
    out.flush();
    // The core's advice to run as an administrator does not apply offline.
    std::string warning;
    std::istringstream lines(warnings.str());
    while (std::getline(lines, warning)) {
        const std::size_t advice = warning.find("; run klarix as an administrator");
        if (advice != std::string::npos) warning.erase(advice);
        err << warning << "\n";
    }
    if (usageError) err << "klarix: no hive file was changed\n";
    for (const auto& save : saves) {
        if (save.result.stage != hive::SaveStage::Saved)
            err << "klarix: " << EscapedName(save.result.message) << "\n";
    }
    if (!unsaved.empty()) {
        err << "klarix: " << (replaced.empty() ? "no hive file was replaced"
                                               : "replaced only:" + replaced)
            << "\n";
    }
    return code;
}

}  // namespace klarix::cli
