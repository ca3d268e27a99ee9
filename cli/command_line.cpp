/*
 * Turns the argument words into one CommandLine and holds the help and version texts.
 * ParseCommandLine walks the words once from left to right, filling the command, flags and option
 * values, and returns at the first word it cannot accept with the error set. Rules that depend on
 * several words wait until the walk is over, so options may stand before or after the command.
 * After an error the other fields may be half filled, so a caller has to look at the error first.
 */
#include "command_line.h"

#include "escaped_text.h"
#include "starting_user.h"

namespace klarix::cli {

using report::EscapedName;

namespace {

// Command::None marks that no command was seen yet, so a repeated word is refused as well: "check
// check" fails just like "check fix".
bool SetCommand(CommandLine& line, Command command, const std::string& word) {
    if (line.command != Command::None) {
        line.error = "more than one command given (\"" + EscapedName(word) + "\")";
        return false;
    }
    line.command = command;
    return true;
}

}  // namespace

bool IsOption(const std::string& arg, const std::string& name) {
    // The "=" belongs to the prefix, so "--user=S-1" matches "--user" but "--users" does not.
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

bool TakeValue(const std::vector<std::string>& args, std::size_t& i, std::string* value) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.find('=');
    // Only the first "=" splits, so "--backup=a=b.reg" yields "a=b.reg".
    if (equals != std::string::npos) {
        *value = arg.substr(equals + 1);
    } else {
        // A file name that itself begins with "--" can therefore only be given in the "=" form. A
        // single leading dash is accepted here.
        if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) return false;
        *value = args[++i];
    }
    return !value->empty();
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool help = false;
    bool version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool ok = true;
        if (arg == "check") {
            ok = SetCommand(line, Command::Check, arg);
        } else if (arg == "fix") {
            ok = SetCommand(line, Command::Fix, arg);
        } else if (arg == "--help" || arg == "-h" || arg == "/?") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--json") {
            line.json = true;
        } else if (IsOption(arg, "--user")) {
            // An empty string can stand for "not given yet" because TakeValue refuses empty
            // values.
            if (!line.user.empty()) {
                line.error = "--user given more than once";
                return line;
            }
            if (!TakeValue(args, i, &line.user)) {
                line.error = "--user needs a SID";
                return line;
            }
            if (!IsWellFormedSid(line.user.c_str())) {
                line.error =
                    "--user needs a SID such as S-1-5-21-1-2-3-1001, not \"" + EscapedName(line.user) +
                    "\"";
                return line;
            }
        } else if (IsOption(arg, "--backup")) {
            if (line.backup) {
                line.error = "--backup given more than once";
                return line;
            }
            line.backup = true;
            if (!TakeValue(args, i, &line.backupPath)) {
                line.error = "--backup needs a file name";
                return line;
            }
        } else {
            // Flags are compared whole, so "--json=1" also ends here, as an unknown option.
            line.error =
                (arg.rfind('-', 0) == 0 ? "unknown option \"" : "unknown command \"") +
                EscapedName(arg) + "\"";
            return line;
        }
        if (!ok) return line;
    }
    // Asking for help or the version is never an error, whatever else is given.
    if (help || version) {
        // Replaces a check or fix given beside it; help wins over version.
        line.command = help ? Command::Help : Command::Version;
        return line;
    }
    // With "--backup fix", the word "fix" was taken as the file name, so this reports a missing
    // command.
    if (line.command == Command::None) {
        line.error = "no command given (check or fix)";
    } else if (line.backup && line.command != Command::Fix) {
        line.error = "--backup belongs to fix only";
    }
    return line;
}

const char* VersionText() {
    // KLARIX_VERSION must be a string literal, since the three pieces are joined at compile time.
    return "klarix " KLARIX_VERSION "\n";
}

// What both builds' help says about the commands and the exit codes; each
// build puts its own usage line and its own options around them.
const char* CommandsHelpText() {
    return "  check          examine everything Fix repairs; change nothing\n"
           "  fix            repair exactly as the dialog's Fix Registry button does\n"
           "  --json         write the report as one JSON document\n"
           "  --backup FILE  (fix) before the first change, write a registry file that\n"
           "                 restores every replaced or deleted value when imported\n";
}

const char* ExitCodesHelpText() {
    return "\n"
           "Exit codes: 0 nothing to repair / nothing left damaged, 1 damage found / left,\n"
           "            2 usage error, 3 the registry could not be reached as needed.\n";
}

std::string LiveUsageText() {
    // The std::string makes the + signs join text; two plain literals cannot be added.
    return std::string("Usage: klarix check [--json] [--user SID]\n"
                       "       klarix fix [--json] [--backup FILE] [--user SID]\n"
                       "       klarix --help | --version\n"
                       "\n") +
           CommandsHelpText() +
           "  --user SID     also the policy value of that user, whose hive must be loaded\n"
           "                 under HKEY_USERS (a standard user, when run as an administrator)\n" +
           ExitCodesHelpText();
}

}  // namespace klarix::cli
