// What the command line asks for. Parsing never touches the registry or a
// file, so a usage error leaves everything as it was.
#pragma once

#include <string>
#include <vector>

namespace klarix::cli {

enum class Command { None, Check, Fix, Help, Version };

struct CommandLine {
    Command command = Command::None;
    bool json = false;
    bool backup = false;
    std::string backupPath;
    std::string user;  // --user SID: that user's policy value too (empty: none)
    std::string error;  // non-empty: a usage error, in one line
};

// `args` are the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// How an option takes its value, for every option either build reads.
// `arg` is the option `name`, alone or as "name=VALUE".
bool IsOption(const std::string& arg, const std::string& name);
// The value of the option at `i`: after its "=", or else the next word
// (`i` then moves onto it), unless that is missing or another option.
// False if there is none, or it is empty.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, std::string* value);

// The --help text of klarix.exe, over the running system's registry.
std::string LiveUsageText();

// The parts of the help both builds share: the commands with --json and
// --backup, and the exit codes.
const char* CommandsHelpText();
const char* ExitCodesHelpText();

// The --version text: "klarix VERSION" and a line break.
const char* VersionText();

}  // namespace klarix::cli
