// The native klarix run in the test's own process, over hive files, with
// its exit code and both output streams kept.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "offline_command.h"

namespace klarix::testing {

struct Outcome {
    int code;
    std::string out, err;
};

// `ops` stands for the file steps (tests make one fail); the backup stamp is fixed.
inline Outcome Klarix(const std::vector<std::string>& args, hive::FileOps& ops) {
    std::ostringstream out, err;
    const int code = cli::RunOffline(args, out, err, ops, "20260101-000000");
    return {code, out.str(), err.str()};
}

}  // namespace klarix::testing
