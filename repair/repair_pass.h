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

struct PolicyDetail {
    RegStatus openStatus = kErrorSuccess;
    RegStatus readStatus = kErrorSuccess;
    RegStatus writeStatus = kErrorSuccess;
    std::uint32_t type = kRegNone;
    std::uint32_t size = 0;
    std::uint8_t data[kPolicyReadCapacity] = {};
};

// How the walk over the autostart key ended.
enum class AutorunWalkEnd {
    EndOfList,  // every value was examined
    Failed,     // an enumeration failed before the end of the list
    StepBound,  // the walk gave up after its largest number of steps
};

struct AutorunWalkResult {
    AutorunWalkEnd end = AutorunWalkEnd::EndOfList;
    RegStatus status = kErrorNoMoreItems;  // of the enumeration that ended the walk
    std::uint32_t steps = 0;
    // Values passed over because they kept growing past every refetch: the
    // walk went on, but they were not examined.
    std::uint32_t passedOver = 0;
    bool Complete() const { return end == AutorunWalkEnd::EndOfList && passedOver == 0; }
};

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
    // A marked value that was not deleted: read again by the name the
    // enumeration gave, it was not the value examined (the name stands for
    // another value, holds a NUL, or the value changed in between).
    virtual void AutorunValueNotAddressable(const char* /*name*/, const std::uint8_t* /*data*/,
                                            std::uint32_t /*size*/, std::uint32_t /*type*/) {}
    // The walk over the autostart key is over (only once the key was opened).
    virtual void AutorunWalkEnded(const AutorunWalkResult& /*result*/) {}
};

PolicyOutcome ResetRegistryToolsPolicy(RegistryAccess& registry, PolicyDetail* detail = nullptr);
void PurgeAutorunEntries(RegistryAccess& registry, RepairObserver* observer = nullptr);
void RepairRegistry(RegistryAccess& registry, RepairObserver* observer = nullptr);

}  // namespace klarix
