// Changing and writing a hive in a child process, so that a hive hivex gives
// up on (its consistency checks abort the process) ends the work on that
// hive only, not the whole run.
#pragma once

#include <string>

#include "file_ops.h"
#include "hive_file.h"
#include "hive_registry.h"

namespace klarix::hive {

enum class IsolatedWrite {
    Written,       // the changes were applied and the hive written to the file
    Failed,        // an ordinary failure; the error says what
    HiveRejected,  // hivex aborted on the hive's own structures while changing it
    Crashed,       // the writing process died some other way
};

// Applies the hive's changes and writes it to `out`, an open file named
// `label` in messages, in a child process. The parent's image of the hive
// is left as it was: it is not needed once the file is written. The child
// ends with its parent: a killed run leaves no writer behind.
IsolatedWrite ApplyAndWriteIsolated(HiveRegistry& registry, HiveFile& hive, FileOps& ops, int out,
                                    const std::string& label, std::string* error);

}  // namespace klarix::hive
