// The silent repair: the registry-tools policy, every command key, and the
// worm's autostart entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "command_key_repair.h"
#include "registry_access.h"
#include "whole_value.h"

namespace klarix {

inline constexpr char kPolicyKeyPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr char kPolicyValueName[] = "DisableRegistryTools";
inline constexpr std::uint32_t kPolicyReadCapacity = 4;

inline constexpr char kAutorunKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kAutorunMarker[] = ".exe autorun";
inline constexpr std::uint32_t kAutorunNameCapacity = 260;  // characters, terminator included
inline constexpr std::uint32_t kAutorunDataCapacity = 260;  // bytes

// On 64-bit Windows the machine's Run key has two views: the 32-bit
// programs' (stored under Software\Wow6432Node) and the 64-bit programs'.
// A worm's entries may sit in either. The command keys and the policy key
// are shared between the views (Windows 7 and later), so they have one.
enum class RegistryView { Bits32, Bits64 };

inline constexpr char kWow64SoftwarePath[] = "Software\\Wow6432Node";
// Where the 32-bit view's Run key lies in a 64-bit installation's SOFTWARE hive.
inline constexpr char kOfflineWow64AutorunKeyPath[] =
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";

// One Run key the purge walks: the path it opens below HKEY_LOCAL_MACHINE,
// the rights added to KEY_ALL_ACCESS to reach it, and the view it is.
struct AutorunKey {
    const char* path;
    std::uint32_t viewRights;
    RegistryView view;
};

// Which Run keys a system has, in the order they are purged.
enum class AutorunLayout {
    OneView,             // 32-bit Windows: the one Run key
    Wow64,               // a 32-bit process on 64-bit Windows: its own view, then the 64-bit one
    OfflineWow6432Node,  // a 64-bit installation's SOFTWARE hive: its Run key, then Wow6432Node's
};
std::span<const AutorunKey> AutorunKeysOf(AutorunLayout layout);
// Offline: a SOFTWARE hive with Wow6432Node is a 64-bit installation's.
AutorunLayout OfflineAutorunLayout(RegistryAccess& registry);

// The longest user SID the pass accepts, in characters: S-1, an authority of
// up to 48 bits and 15 sub-authorities of up to 10 digits each.
inline constexpr std::uint32_t kMostSidChars = 3 + 16 + 15 * 11;

// The policy key's path below HKEY_USERS for `sid`; false if it does not fit.
bool UserPolicyKeyPath(const char* sid, char* path, std::size_t capacity);

// A user's own classes (HKEY_CURRENT_USER\Software\Classes) are the hive
// loaded as HKEY_USERS\<SID>_Classes; a standard user can write there, and
// what is there shadows the machine's classes for that user.
inline constexpr char kUserClassesSuffix[] = "_Classes";
// The rows of the repair table that are class keys (below HKEY_CLASSES_ROOT),
// the ones a user's own classes can shadow.
inline constexpr std::size_t kClassesRootRows = 7;
// Where `row`'s key lies in the user's own classes, below HKEY_USERS; false
// if it does not fit.
bool UserClassesKeyPath(const char* sid, const CommandKeyRepair& row, char* path,
                        std::size_t capacity);

// What the pass reaches beyond its fixed keys on this system.
struct RepairScope {
    AutorunLayout autorun = AutorunLayout::OneView;
    // The user who started an elevated instance, when that is not its own
    // user: a checked SID (see starting_user.h) whose hive is loaded under
    // HKEY_USERS. Its policy value is reset as the current user's is, and
    // the class keys of its own classes that exist are restored.
    const char* startingUserSid = nullptr;
};

enum class PolicyOutcome {
    NotOpened,    // the policy key could not be opened
    NotRead,      // no such value, or longer than 4 bytes
    AlreadyZero,  // nothing to do
    Cleared,      // written back as zero bytes
    WriteFailed,
};

// One check and clearing of the policy value. A value longer than the read
// holds (NotRead with ERROR_MORE_DATA) is left alone; for a caller that asks,
// it is read again whole on the same handle, so that a report can show it as
// it is: `wholeStatus` is that read's status, kErrorMoreData until then.
struct PolicyDetail : ValueCheckDetail<kPolicyReadCapacity> {
    RegStatus wholeStatus = kErrorMoreData;
    WholeValue whole;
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
    // True if the pass is to read a policy value too long for its own read
    // again whole, for PolicyDetail; the dialog's pass reads it only once.
    virtual bool WantsLongPolicyValueWhole() const { return false; }
    // The starting user's policy value (RepairScope), after the current user's.
    virtual void StartingUserPolicyChecked(const char* /*sid*/, PolicyOutcome /*outcome*/,
                                           const PolicyDetail& /*detail*/) {}
    // One class key in the starting user's own classes (RepairScope): `row`
    // is the repair table's row it shadows, and the key was opened at
    // UserClassesKeyPath's path below HKEY_USERS. Only keys that exist are
    // repaired: a missing one is NotOpened with ERROR_FILE_NOT_FOUND.
    virtual void StartingUserClassesKeyChecked(const char* /*sid*/, const CommandKeyRepair& /*row*/,
                                               RestoreOutcome /*outcome*/,
                                               const RestoreDetail& /*detail*/) {}
    // The purge of one Run key begins; what follows until the next one is its.
    virtual void AutorunKeyBegun(const AutorunKey& /*key*/) {}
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

// `root` and `path` name the policy key: the current user's unless given.
// `readLongValueWhole`: see PolicyDetail (it needs a detail to read into).
PolicyOutcome ResetRegistryToolsPolicy(RegistryAccess& registry, PolicyDetail* detail = nullptr,
                                       RegKey root = kHkeyCurrentUser,
                                       const char* path = kPolicyKeyPath,
                                       bool readLongValueWhole = false);
void PurgeAutorunEntries(RegistryAccess& registry, RepairObserver* observer = nullptr,
                         const AutorunKey& autorun = AutorunKeysOf(AutorunLayout::OneView)[0]);
void RepairRegistry(RegistryAccess& registry, RepairObserver* observer = nullptr,
                    const RepairScope& scope = {});

}  // namespace klarix
