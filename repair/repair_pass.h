// The silent repair: the registry-tools policy, every command key, and the
// worm's autostart entries.
#pragma once

#include <cstdint>

#include "command_key_repair.h"
#include "registry_access.h"

namespace klarix {

inline constexpr char kPolicyKeyPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr char kPolicyValueName[] = "DisableRegistryTools";
inline constexpr std::uint32_t kPolicyReadCapacity = 4;

inline constexpr char kAutorunKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kAutorunMarker[] = ".exe autorun";
inline constexpr std::uint32_t kAutorunNameCapacity = 260;  // characters, terminator included
inline constexpr std::uint32_t kAutorunDataCapacity = 260;  // bytes

enum class PolicyOutcome {
    NotOpened,    // the policy key could not be opened
    NotRead,      // no such value, or longer than 4 bytes
    AlreadyZero,  // nothing to do
    Cleared,      // written back as zero bytes
    WriteFailed,
};

// One check and clearing of the policy value.
using PolicyDetail = ValueCheckDetail<kPolicyReadCapacity>;

// Told what the pass did, for callers that report it. The dialog passes none.
class RepairObserver {
public:
    virtual ~RepairObserver() = default;
    // The Fix command's own check of the executable files' key, before the pass.
    virtual void QuickCheckDone(const CommandKeyRepair& /*row*/, RestoreOutcome /*outcome*/,
                                const RestoreDetail& /*detail*/) {}
    virtual void PolicyChecked(PolicyOutcome /*outcome*/, const PolicyDetail& /*detail*/) {}
    virtual void CommandKeyChecked(const CommandKeyRepair& /*row*/, RestoreOutcome /*outcome*/,
                                   const RestoreDetail& /*detail*/) {}
    // The autostart key could not be opened with all access.
    virtual void AutorunKeyNotOpened(RegStatus /*status*/) {}
    // A value whose data carries the marker, and what its deletion returned.
    virtual void AutorunValueMarked(const char* /*name*/, const std::uint8_t* /*data*/,
                                    std::uint32_t /*size*/, RegStatus /*deleteStatus*/) {}
};

PolicyOutcome ResetRegistryToolsPolicy(RegistryAccess& registry, PolicyDetail* detail = nullptr);
void PurgeAutorunEntries(RegistryAccess& registry, RepairObserver* observer = nullptr);
void RepairRegistry(RegistryAccess& registry, RepairObserver* observer = nullptr);

}  // namespace klarix
