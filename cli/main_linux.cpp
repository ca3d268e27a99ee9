// klarix on Linux: the offline check and repair of a Windows installation's
// hive files, for a PC on which no program starts any more.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "hive_save.h"
#include "offline_command.h"
#include "stop_cleanup.h"

namespace {

// A standard stream that was closed (klarix >&-) is held by /dev/null,
// opened for reading: writing the report then fails, as it must, instead
// of landing in the first file this run opens, which would take its number.
void HoldClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = ::open("/dev/null", O_RDONLY | O_NOCTTY);
            if (held >= 0 && held != fd) ::close(held);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    HoldClosedStandardStreams();
    // A reader that goes away (klarix fix | head) makes the report fail
    // like a full disk does, with the run cleaned up, rather than kill it.
    std::signal(SIGPIPE, SIG_IGN);
    klarix::hive::InstallStopHandlers();
    try {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        klarix::hive::FileOps files;
        return klarix::cli::RunOffline(args, std::cout, std::cerr, files,
                                       klarix::hive::BackupStamp());
    } catch (...) {
        std::cerr << "klarix: stopped by an unexpected failure; no hive was replaced\n";
        return 3;
    }
}
