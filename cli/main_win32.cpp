// klarix.exe: the command-line check and repair on the Windows registry.
// The report goes out through the C runtime's streams: the standard C++
// streams would add the locale machinery, most of the program's size.
#include <cstdio>
#include <string>
#include <vector>

#include "klarix_command.h"
#include "report_output.h"
#include "win32_registry.h"
#include "win32_system.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        klarix::Win32Registry registry;
        klarix::cli::SystemFacts system;
        system.autorun = klarix::LiveAutorunLayout();
        char sid[klarix::kMostSidChars + 1];
        if (klarix::CurrentUserSid(sid, sizeof sid)) system.ownSid = sid;
        klarix::cli::FileOutput out(stdout);
        klarix::cli::FileOutput err(stderr);
        return klarix::cli::RunKlarix(args, registry, out, err, system);
    } catch (...) {
        return 3;  // nothing can be reported any more; the registry was not reached as needed
    }
}
