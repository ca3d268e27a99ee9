// klarix.exe: the command-line check and repair on the Windows registry.
#include <iostream>
#include <string>
#include <vector>

#include "klarix_command.h"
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
        return klarix::cli::RunKlarix(args, registry, std::cout, std::cerr, system);
    } catch (...) {
        return 3;  // nothing can be reported any more; the registry was not reached as needed
    }
}
