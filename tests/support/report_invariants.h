// What klarix's report may say, judged against what a fault-free look at the
// registry finds afterwards. A report is true when:
//   - after a fix (with any one fault), a fault-free check finds clean every
//     item the fix called correct or repaired, and the fix's exit code is 0
//     only if the check's is; without a fault, the check finds clean only
//     those items. (A fault that claims a key, a value or the rest of the
//     list is not there is exempt from this rule: the fix cannot tell it
//     from the truth.)
//   - a check lists exactly what a following fault-free fix does: the two
//     reports agree item by item, and the fix's report names exactly the
//     changes found in the registry afterwards.
// The runs go through LossyNames, like the Fix harness's.
#pragma once

#include <string>
#include <vector>

#include "fix_invariants.h"
#include "memory_registry.h"

namespace klarix::testing {

struct KlarixRun {
    int code = -1;
    std::string json;  // the report, --json
    RegistrySnapshot after;
};

struct KlarixRunRecord {
    std::vector<InjectedFault> faults;  // of the first fix
    RegistrySnapshot before;
    KlarixRun fix;    // klarix fix, with the faults
    KlarixRun check;  // then klarix check, fault-free
    KlarixRun refix;  // then klarix fix, fault-free
};

// Runs the three commands in turn over `registry`.
KlarixRunRecord RunKlarixSequence(MemoryRegistry& registry,
                                  const std::vector<InjectedFault>& faults);

// Every broken rule as a readable line; empty when every report was true.
std::vector<std::string> CheckReportInvariants(const KlarixRunRecord& run);

}  // namespace klarix::testing
