// Registries to repair, each planted the same way in memory and in hive
// files, so that the repair of one can be held against the repair of the
// other: the worm's damage, clean and partly damaged systems, values of
// every form and size around the cells that hold them, marked autostart
// values in every position, big values beside the ones the repair changes.
#pragma once

#include <vector>

#include "memory_registry.h"

namespace klarix::testing {

struct RepairCase {
    const char* label;
    void (*plant)(MemoryRegistry&);
};

const std::vector<RepairCase>& RepairCases();

}  // namespace klarix::testing
