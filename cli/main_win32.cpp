// klarix.exe: the command-line check and repair on the Windows registry.
// The report goes out through ConsoleOutput: the standard C++ streams would
// add the locale machinery, most of the program's size.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "console_output.h"
#include "klarix_command.h"
#include "unicode_text.h"
#include "wide_arguments.h"
#include "win32_registry.h"
#include "win32_system.h"

namespace {

// The arguments from the wide command line, in UTF-8; false if one of them
// has no UTF-8 form (a lone surrogate) or the line could not be split.
bool ReadArguments(std::vector<std::string>* args, klarix::report::ReportOutput& err) {
    const klarix::WideArguments wide;
    if (!wide.Read()) {
        err << "klarix: the command line could not be read\n";
        return false;
    }
    for (int i = 0; i < wide.Count(); ++i) {
        const auto* text = reinterpret_cast<const char16_t*>(wide.Values()[i]);
        std::string arg;
        if (!klarix::decorators::Utf8FromUtf16(text, &arg)) {
            err << "klarix: argument " << (i + 1)
                << " holds a character that is not text (half of a UTF-16 surrogate pair)\n";
            return false;
        }
        args->push_back(std::move(arg));
    }
    return true;
}

}  // namespace

int main() {
    try {
        using klarix::cli::ConsoleOutput;
        ConsoleOutput out(STD_OUTPUT_HANDLE, ConsoleOutput::Flushing::WhenAsked);
        ConsoleOutput err(STD_ERROR_HANDLE, ConsoleOutput::Flushing::EachLine);
        std::vector<std::string> args;
        if (!ReadArguments(&args, err)) return klarix::report::kExitUsage;
        klarix::Win32Registry registry;
        klarix::cli::SystemFacts system;
        system.autorun = klarix::LiveAutorunLayout();
        char sid[klarix::kMostSidChars + 1];
        if (klarix::CurrentUserSid(sid, sizeof sid)) system.ownSid = sid;
        return klarix::cli::RunKlarix(args, registry, out, err, system);
    } catch (...) {
        return 3;  // nothing can be reported any more; the registry was not reached as needed
    }
}
