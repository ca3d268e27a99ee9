#include "offline_command.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "command_line.h"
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
            err << "klarix: " << error << "\n";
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
        err << "klarix: " << twice << " is given more than once\n";
        return kExitUsage;
    }

    // Every hive is opened before anything is changed.
    auto session = hive::OfflineSession::Open(targets, fix, &error);
    if (!session) {
        err << "klarix: " << error << "; no file was changed\n";
        return kExitUnreachable;
    }

    struct ProfileRun {
        ProfileHives profile;
        std::string report;
        int code = kExitClean;
    };
    std::vector<ProfileRun> runs;
    std::ostringstream warnings;
    session->ForEachProfile([&](RegistryAccess& registry, const ProfileHives& profile) {
        std::ostringstream report;
        const int code =
            RunKlarix(ArgsForProfile(options.rest, runs.size()), registry, report, warnings);
        runs.push_back({profile, report.str(), code});
    });
    // A profile's hive that was changed or removed since it was checked.
    const bool reopenFailed = !session->Failures().empty();
    for (const std::string& failure : session->Failures()) warnings << "klarix: " << failure << "\n";
    std::vector<hive::HiveSaveReport> saves;
    if (fix) saves = session->Save(ops, stamp);
    session.reset();

    int code = kExitClean;
    for (const ProfileRun& run : runs) code = Worse(code, run.code);
    bool saveFailed = false;
    for (const auto& save : saves) saveFailed |= save.result.stage != hive::SaveStage::Saved;
    if (saveFailed || reopenFailed) code = kExitUnreachable;

    if (line.json) {
        using nlohmann::ordered_json;
        ordered_json profiles = ordered_json::array();
        for (const ProfileRun& run : runs) {
            profiles.push_back({{"name", run.profile.name},
                                {"ntuser", run.profile.ntuser},
                                {"usrclass", run.profile.usrclass},
                                {"exitCode", run.code},
                                {"report", ordered_json::parse(run.report, nullptr, false)}});
        }
        ordered_json hives = ordered_json::array();
        for (const auto& save : saves) {
            hives.push_back({{"path", save.path},
                             {"result", StageName(save.result.stage)},
                             {"backup", save.result.backupPath},
                             {"message", save.result.message}});
        }
        out << ordered_json{{"tool", "klarix"},
                            {"offline", true},
                            {"command", fix ? "fix" : "check"},
                            {"software", targets.software},
                            {"profiles", std::move(profiles)},
                            {"hives", std::move(hives)},
                            {"exitCode", code}}
                   .dump(2)
            << "\n";
    } else {
        out << "Offline " << (fix ? "fix" : "check") << " of "
            << (targets.software.empty() ? "(no SOFTWARE hive)" : targets.software) << "\n";
        if (runs.size() > 1 || !runs[0].profile.name.empty()) {
            out << runs.size() << " profile(s)\n";
        }
        for (const ProfileRun& run : runs) {
            out << "\n== Profile " << (run.profile.name.empty() ? "(none)" : run.profile.name)
                << "\n";
            if (!run.profile.ntuser.empty())
                out << "   NTUSER.DAT:   " << run.profile.ntuser << "\n";
            if (!run.profile.usrclass.empty()) {
                out << "   UsrClass.dat: " << run.profile.usrclass << "\n";
            }
            out << run.report;
        }
        if (fix) {
            out << "\nHive files:\n";
            if (saves.empty()) out << "  none changed\n";
            for (const auto& save : saves) {
                if (save.result.stage == hive::SaveStage::Saved) {
                    out << "  saved " << save.path << " (backup " << save.result.backupPath
                        << ")\n";
                } else {
                    out << "  NOT SAVED: " << save.result.message << "\n";
                }
            }
        }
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
    for (const auto& save : saves) {
        if (save.result.stage != hive::SaveStage::Saved)
            err << "klarix: " << save.result.message << "\n";
    }
    return code;
}

}  // namespace klarix::cli
