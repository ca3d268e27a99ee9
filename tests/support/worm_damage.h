// A registry as the worm leaves it, for tests that need work to do.
#pragma once

#include <string>

#include "command_key_repair.h"
#include "memory_registry.h"
#include "repair_pass.h"

namespace klarix::testing {

// What the worm writes into every command key.
inline constexpr char kWormCommand[] = "C:\\WINDOWS\\system32\\vorbel.exe \"%1\" %*";
// A Run value of the worm's, and the data of one that must stay.
inline constexpr char kWormAutorun[] = "C:\\WINDOWS\\system32\\vorbel.exe autorun";
inline constexpr char kHonestAutorun[] = "C:\\Program Files\\Tool\\tray.exe /background";

// Every command key present, with a value to compare.
inline void PlantCommandKeys(MemoryRegistry& registry, const std::string& value) {
    for (const CommandKeyRepair& row : kRepairTable) {
        registry.PutString(row.root, row.path, "", value);
    }
}

inline void PlantCleanSystem(MemoryRegistry& registry) {
    for (const CommandKeyRepair& row : kRepairTable) {
        registry.PutString(row.root, row.path, "", row.expected);
    }
    registry.PutDword(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, 0);
    registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Tray", kHonestAutorun);
}

inline void PlantWormDamage(MemoryRegistry& registry) {
    PlantCommandKeys(registry, kWormCommand);
    registry.PutDword(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, 1);
    registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Tray", kHonestAutorun);
    registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "vorbel", kWormAutorun);
}

}  // namespace klarix::testing
