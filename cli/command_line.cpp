#include "command_line.h"

#ifndef KLARIX_VERSION
#define KLARIX_VERSION "0"
#endif

namespace klarix::cli {

namespace {

bool SetCommand(CommandLine& line, Command command, const std::string& word) {
    if (line.command != Command::None) {
        line.error = "more than one command given (\"" + word + "\")";
        return false;
    }
    line.command = command;
    return true;
}

}  // namespace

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
        } else if (arg == "--backup" || arg.rfind("--backup=", 0) == 0) {
            if (line.backup) {
                line.error = "--backup given more than once";
                return line;
            }
            line.backup = true;
            if (arg == "--backup") {
                // The next word is the file, unless it is missing or another option.
                if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
                    line.error = "--backup needs a file name";
                    return line;
                }
                line.backupPath = args[++i];
            } else {
                line.backupPath = arg.substr(9);
            }
            if (line.backupPath.empty()) {
                line.error = "--backup needs a file name";
                return line;
            }
        } else {
            line.error =
                (arg.rfind('-', 0) == 0 ? "unknown option \"" : "unknown command \"") + arg + "\"";
            return line;
        }
        if (!ok) return line;
    }
    // Asking for help or the version is never an error, whatever else is given.
    if (help || version) {
        line.command = help ? Command::Help : Command::Version;
        return line;
    }
    if (line.command == Command::None) {
        line.error = "no command given (check or fix)";
    } else if (line.backup && line.command != Command::Fix) {
        line.error = "--backup belongs to fix only";
    }
    return line;
}

const char* VersionText() {
    return "klarix " KLARIX_VERSION "\n";
}

const char* UsageText() {
    return "Usage: klarix check [--json]\n"
           "       klarix fix [--json] [--backup FILE]\n"
           "       klarix --help | --version\n"
           "\n"
           "  check          examine everything Fix repairs; change nothing\n"
           "  fix            repair exactly as the dialog's Fix Registry button does\n"
           "  --json         write the report as one JSON document\n"
           "  --backup FILE  (fix) before the first change, write a registry file that\n"
           "                 restores every replaced or deleted value when imported\n"
           "\n"
           "Exit codes: 0 nothing to repair / nothing left damaged, 1 damage found / left,\n"
           "            2 usage error, 3 the registry could not be reached as needed.\n";
}

}  // namespace klarix::cli
