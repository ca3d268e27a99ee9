// klarix on Linux: the offline check and repair of a Windows installation's
// hive files, for a PC on which no program starts any more.
#include <iostream>
#include <string>
#include <vector>

#include "hive_save.h"
#include "offline_command.h"

int main(int argc, char** argv) {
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
