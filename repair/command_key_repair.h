// The command keys the worm rewrites, and the check-and-restore of one key.
#pragma once

#include <array>
#include <cstdint>

#include "registry_access.h"

namespace klarix {

// The command lines the keys are restored to. The quotes are part of the text.
inline constexpr char kGenericOpenCommand[] = "\"%1\" %*";
inline constexpr char kRegistryFileOpenCommand[] = "regedit.exe \"%1\"";

struct CommandKeyRepair {
    RegKey root;
    const char* path;
    const char* expected;
};

// In repair order; row 0 (the executable files' open command) is also the
// key the Fix command checks first.
inline constexpr std::array<CommandKeyRepair, 14> kRepairTable = {{
    {kHkeyClassesRoot, "exefile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyClassesRoot, "comfile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyClassesRoot, "batfile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyClassesRoot, "piffile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyClassesRoot, "regfile\\shell\\open\\command", kRegistryFileOpenCommand},
    {kHkeyClassesRoot, "scrfile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyClassesRoot, "scrfile\\shell\\config\\command", kGenericOpenCommand},
    {kHkeyLocalMachine, "Software\\CLASSES\\batfile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyLocalMachine, "Software\\CLASSES\\exefile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyLocalMachine, "Software\\CLASSES\\comfile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyLocalMachine, "Software\\CLASSES\\piffile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyLocalMachine, "Software\\CLASSES\\regfile\\shell\\open\\command",
     kRegistryFileOpenCommand},
    {kHkeyLocalMachine, "Software\\CLASSES\\scrfile\\shell\\open\\command", kGenericOpenCommand},
    {kHkeyLocalMachine, "Software\\CLASSES\\scrfile\\shell\\config\\command", kGenericOpenCommand},
}};

inline constexpr const CommandKeyRepair& kExecutableFilesRow = kRepairTable[0];

// The default value is read with this capacity, terminator included.
inline constexpr std::uint32_t kCommandReadCapacity = 75;

enum class RestoreOutcome {
    NotOpened,       // opening the key with all access failed
    NotRead,         // the key has no default value, or reading it failed
    AlreadyCorrect,  // a string (REG_SZ or REG_EXPAND_SZ) equal to the expected command
                     // line; nothing written
    Restored,        // the value differed (in text, or had another type) and the
                     // expected command line was written as REG_SZ
    WriteFailed,     // the value differed and the write failed
};

// What one check of a value and its repair saw, for callers that report it:
// the statuses of the key's open, the value's read and its write, and what
// the read returned.
template <std::uint32_t Capacity>
struct ValueCheckDetail {
    RegStatus openStatus = kErrorSuccess;
    RegStatus readStatus = kErrorSuccess;
    RegStatus writeStatus = kErrorSuccess;
    std::uint32_t type = kRegNone;  // as the read reported it
    std::uint32_t size = 0;         // bytes read (a command key's: or needed, when too long)
    std::uint8_t data[Capacity] = {};
};

// One check-and-restore of a command key.
using RestoreDetail = ValueCheckDetail<kCommandReadCapacity + 1>;

RestoreOutcome RestoreCommandKey(RegistryAccess& registry, RegKey root, const char* path,
                                 const char* expected, RestoreDetail* detail = nullptr);

inline RestoreOutcome RestoreCommandKey(RegistryAccess& registry, const CommandKeyRepair& row,
                                        RestoreDetail* detail = nullptr) {
    return RestoreCommandKey(registry, row.root, row.path, row.expected, detail);
}

}  // namespace klarix
