// What a profile's offline report says once it is known which hive files are
// replaced: a change made in memory to a hive that is not replaced was not
// made, and a key found correct only because an earlier step of the run
// changed it (another profile's run, or another row naming the same key) is
// not correct in the file either.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "key_identity.h"
#include "repair_report.h"

namespace klarix::cli {

// Where a reported key is: the hive file that holds it (empty: none), and
// whether a value of it was changed by some profile's run.
struct KeyHive {
    std::string hive;
    bool changed = false;
};
using KeyHives = std::map<KeyIdentity, KeyHive>;

// The keys `report` has an item for: each command key, the policy key, and
// each Run key where the purge opened it.
std::vector<KeyIdentity> ReportedKeys(const report::RepairReport& report);

// `report` once the hives in `unsaved` were not replaced, its summary and
// exit code worked out again. A key missing from `hives` is in no hive.
report::RepairReport AsSaved(report::RepairReport report, const KeyHives& hives,
                             const std::set<std::string>& unsaved);

}  // namespace klarix::cli
