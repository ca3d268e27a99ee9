/*
 * Turns the offline arguments into an OfflineRequest, or says why there is nothing to run and sets
 * the exit code. ParseOfflineRequest first takes out the options that name hive files and leaves
 * the other words to the shared ParseCommandLine. FindTargets then settles the files, and
 * BackupFilesAccepted judges the backup names last, because their number depends on how many
 * profiles were found. Each step reports its own failure, so a caller that gets false only has to
 * return the code.
 */
#include "offline_options.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "device_name.h"
#include "escaped_text.h"
#include "repair_report.h"

namespace klarix::cli {

using decorators::RefusedBackupPath;
using report::EscapedName;
using report::kExitClean;
using report::kExitUnreachable;
using report::kExitUsage;

namespace {

using hive::Installation;
using hive::ProfileHives;

// The options that name the hive files; every other word is for the
// command line both builds share.
struct HiveOptions {
    // Empty means not given, for this and for `software`; the checks for repeated and missing
    // options rest on that.
    std::string windows;
    std::string software;
    std::vector<std::string> ntusers;
    std::vector<std::string> usrclasses;
    // In the order given, since ParseCommandLine reads them as a command line of their own.
    std::vector<std::string> rest;
    // The first thing found wrong, or empty. Once an option fails, the words after it are not
    // read, so the other members may be incomplete.
    std::string error;
};

// What is wrong with options each right in itself: one for the running
// system, or two ways of naming the hives at once.
std::string Misuse(const HiveOptions& options) {
    // The shared command line knows --user and would take it, so it has to be caught here among
    // the words passed on.
    for (const std::string& arg : options.rest) {
        if (IsOption(arg, "--user")) {
            return "--user is for the running system; offline every profile's policy value is "
                   "cleared";
        }
    }
    if (!options.windows.empty() &&
        (!options.software.empty() || !options.ntusers.empty() || !options.usrclasses.empty())) {
        return "--windows cannot be combined with --software, --ntuser or --usrclass";
    }
    return {};
}

HiveOptions SplitHiveOptions(const std::vector<std::string>& args) {
    HiveOptions options;
    // Each row sets exactly one of `single` and `repeated`, and the loop below picks by which is
    // not null. The pointers lead into `options`, so a new option needs a member there, a row here
    // and a line in OfflineUsageText.
    struct Option {
        const char* name;
        const char* needs;  // what its value names
        std::string* single;
        std::vector<std::string>* repeated;
    } const table[] = {
        {"--windows", "directory", &options.windows, nullptr},
        {"--software", "file", &options.software, nullptr},
        {"--ntuser", "file", nullptr, &options.ntusers},
        {"--usrclass", "file", nullptr, &options.usrclasses},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Option* option = nullptr;
        for (const Option& candidate : table) {
            if (IsOption(args[i], candidate.name)) option = &candidate;
        }
        if (!option) {
            options.rest.push_back(args[i]);
            continue;
        }
        const std::string name = option->name;
        std::string value;
        if (!TakeValue(args, i, &value)) {
            options.error = name + " needs a " + option->needs;
            return options;
        }
        if (option->repeated) {
            option->repeated->push_back(value);
        } else if (option->single->empty()) {
            *option->single = value;
        } else {
            // A second value is refused, not put in place of the first: "--software A --software
            // B" ends here with A still held.
            options.error = name + " given more than once";
            return options;
        }
    }
    // Judged last, when all options have been read, because a clash can come from any two of them
    // in either order.
    options.error = Misuse(options);
    return options;
}

// The i-th --ntuser and the i-th --usrclass belong to the same profile.
Installation ExplicitTargets(const HiveOptions& options) {
    Installation targets;
    targets.software = options.software;
    // The longer list decides, and the shorter one leaves empty paths. Two --ntuser and one
    // --usrclass give "profile 1" with both hives and "profile 2" with an NTUSER.DAT alone;
    // --software by itself gives no profiles.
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
        // An empty path is a hive that was not given; two of those are no duplicate.
        if (path.empty()) continue;
        std::error_code error;
        // Compared with links and ".." resolved, so two spellings of one file are recognised:
        // /mnt/Users/../a and /mnt/a count as the same when Users is a plain directory. The path
        // returned is the one given, so that the user knows it again.
        std::string canonical = std::filesystem::weakly_canonical(path, error).string();
        // A path that cannot be resolved is compared as it was given.
        if (error) canonical = path;
        if (!seen.insert(canonical).second) return path;
    }
    return {};
}

// The hive files the options name: false, said on `err`, with `*code` set,
// if there are none or they cannot be found.
bool FindTargets(const HiveOptions& options, std::ostream& err, Installation* targets, int* code) {
    if (!options.windows.empty()) {
        std::string error;
        // The options were in order here and the files were not found, hence the code for
        // unreachable instead of the one for usage.
        if (!hive::FindInstallation(options.windows, targets, &error)) {
            err << "klarix: " << EscapedName(error) << "\n";
            *code = kExitUnreachable;
            return false;
        }
    } else if (!options.software.empty() || !options.ntusers.empty() ||
               !options.usrclasses.empty()) {
        *targets = ExplicitTargets(options);
    } else {
        err << "klarix: give --windows DIR, or the hive files with --software, --ntuser and "
               "--usrclass\n"
            << OfflineUsageText();
        *code = kExitUsage;
        return false;
    }
    // Runs on the finished list, so it covers files found under --windows as well as those named
    // one by one.
    if (const std::string twice = FindDuplicate(*targets); !twice.empty()) {
        err << "klarix: " << EscapedName(twice) << " is given more than once\n";
        *code = kExitUsage;
        return false;
    }
    return true;
}

// Each profile's backup file is judged before anything is run: one that
// would be refused must not leave the others written.
bool BackupFilesAccepted(const OfflineRequest& request, std::ostream& err) {
    if (!request.line.backup) return true;
    // With no profiles at all, the loop still runs once and judges the plain name given with
    // --backup.
    for (std::size_t i = 0; i < std::max<std::size_t>(request.targets.profiles.size(), 1); ++i) {
        const std::string path = LineForProfile(request.line, i).backupPath;
        const std::string refused = RefusedBackupPath(path);
        if (!refused.empty()) {
            err << "klarix: cannot write the backup file \"" << EscapedName(path) << "\": " << refused
                << "; no hive file was changed\n";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseOfflineRequest(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err, OfflineRequest* request, int* code) {
    const HiveOptions options = SplitHiveOptions(args);
    request->line = ParseCommandLine(options.rest);
    const CommandLine& line = request->line;
    // The error from the hive options goes first: after one, `rest` may lack words that were never
    // read, and what ParseCommandLine says about it could mislead.
    const std::string& error = options.error.empty() ? line.error : options.error;
    if (!error.empty()) {
        err << "klarix: " << error << "\n" << OfflineUsageText();
        *code = kExitUsage;
        return false;
    }
    // Answered before the targets are looked for, so help and the version need no hive files.
    if (line.command == Command::Help || line.command == Command::Version) {
        out << (line.command == Command::Help ? OfflineUsageText() : VersionText());
        *code = kExitClean;
        return false;
    }
    if (!FindTargets(options, err, &request->targets, code)) return false;
    if (!BackupFilesAccepted(*request, err)) {
        *code = kExitUsage;
        return false;
    }
    return true;
}

// The first profile keeps the name as given and later ones count from 2: with --backup b.reg,
// index 0 writes b.reg, index 1 b.reg-2 and index 2 b.reg-3. BackupFilesAccepted judges the names
// made here, so the scheme must stay in this one place.
CommandLine LineForProfile(const CommandLine& line, std::size_t index) {
    CommandLine profileLine = line;
    if (line.backup && index > 0) profileLine.backupPath += "-" + std::to_string(index + 1);
    return profileLine;
}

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

}  // namespace klarix::cli
