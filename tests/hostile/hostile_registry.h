// One registry as a worm and a careless user could leave it, with something
// for every step of the Fix to do and to get wrong.
#pragma once

#include <string>

#include "fix_invariants.h"
#include "lossy_names.h"
#include "repair_pass.h"
#include "worm_damage.h"

namespace klarix::testing {

inline constexpr char kLongRunName[] =
    "this name is long enough that it does not fit the first enumeration buffer, which holds "
    "two hundred and sixty characters with the terminator, so the walk has to fetch this value "
    "again with room for the whole of it before it can judge the data; the worm does not mind";

inline void PlantHostileRegistry(MemoryRegistry& registry) {
    auto putCommand = [&](const char* path, const std::string& text, std::uint32_t type = kRegSz) {
        registry.PutString(kHkeyClassesRoot, path, "", text, type);
    };
    // Rows 1 and 9: the worm's command, with a neighbour value the repair must not touch.
    putCommand("exefile\\shell\\open\\command", kWormCommand);
    registry.PutString(kHkeyClassesRoot, "exefile\\shell\\open\\command", "IsolatedCommand",
                       kGenericOpenCommand);
    // Rows 2 and 10: 74 characters, the longest value the check can read.
    putCommand("comfile\\shell\\open\\command", std::string(74, 'c'));
    // Rows 3 and 8: far too long to read.
    putCommand("batfile\\shell\\open\\command", std::string(299, 'b'));
    // Rows 4 and 11: already correct, though not REG_SZ.
    putCommand("piffile\\shell\\open\\command", kGenericOpenCommand, kRegExpandSz);
    // Rows 5 and 12: the generic command where the registry-file one belongs.
    putCommand("regfile\\shell\\open\\command", kGenericOpenCommand);
    // Rows 6 and 13: binary data without a terminator.
    registry.PutValue(kHkeyClassesRoot, "scrfile\\shell\\open\\command", "", kRegBinary,
                      {'"', '%', '1', '"', ' ', '%'});
    // Rows 7 and 14: a key with no default value at all.
    registry.PutString(kHkeyClassesRoot, "scrfile\\shell\\config\\command", "Other", "x");

    registry.PutDword(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, 1);
    registry.PutDword(kHkeyCurrentUser, kPolicyKeyPath, "DisableTaskMgr", 1);

    const char* run = kAutorunKeyPath;
    registry.PutString(kHkeyLocalMachine, run, "Tray", kHonestAutorun);
    registry.PutString(kHkeyLocalMachine, run, "vorbel", kWormAutorun);
    registry.PutString(kHkeyLocalMachine, run, "vorbel2", kWormAutorun, kRegExpandSz);
    registry.PutString(kHkeyLocalMachine, run, "Upper", "C:\\vorbel.EXE autorun");
    registry.PutString(kHkeyLocalMachine, run, ".exe autorun", "C:\\honest.exe");
    registry.PutString(kHkeyLocalMachine, run, "Spaced", "C:\\vorbel.exe  autorun");
    registry.PutString(kHkeyLocalMachine, run, "Long",
                       std::string(300, 'x') + "C:\\vorbel.exe autorun");
    registry.PutString(kHkeyLocalMachine, run, kLongRunName, kWormAutorun);
    registry.PutString(kHkeyLocalMachine, run, "Audio", "C:\\Program Files\\Audio\\mixer.exe");
    registry.PutString(kHkeyLocalMachine, run, "last", "vorbel.exe autorun --hide");
    // Names the enumeration cannot spell (see lossy_names.h): a marked value
    // listed as "evil?" beside an honest one of that very name, and a marked
    // twin of "Tray" that the 8-bit name "Tray" does not reach.
    registry.PutString(kHkeyLocalMachine, run, "evil?", kHonestAutorun);
    registry.PutString(kHkeyLocalMachine, run, std::string("evil") + kOutsideCodePage,
                       kWormAutorun);
    registry.PutString(kHkeyLocalMachine, run, std::string("TRAY") + kLostDifference,
                       kWormAutorun);

    // Keys that look like work but are not the program's.
    registry.PutDword(kHkeyLocalMachine, kPolicyKeyPath, kPolicyValueName, 1);
    registry.PutString(kHkeyCurrentUser, run, "vorbel", kWormAutorun);
    registry.PutString(kHkeyClassesRoot, "txtfile\\shell\\open\\command", "", kWormCommand);
}

}  // namespace klarix::testing
