// What check or fix found and did, filled while the repair runs (as its
// observer) and read by the text and JSON reports and for the exit code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "captured_change.h"
#include "command_key_repair.h"
#include "repair_pass.h"

namespace klarix::report {

enum class Mode { Check, Fix };

enum class ItemState {
    Correct,
    Damaged,
    KeyMissing,
    ValueMissing,
    TooLong,  // the policy value is longer than 4 bytes: left alone
    WriteFailed,
    AccessDenied,      // the registry refused the open or the read (status 5)
    Unreachable,       // the open or the read failed for another reason
    NotFullyExamined,  // the Run key's walk ended before the end of its list
    RegistryLink,      // the key, or one on the way to it, is a registry link: left alone
};

enum class Action {
    None,
    Restored,
    WouldRestore,
    Cleared,
    WouldClear,
    Deleted,
    WouldDelete,
    Failed,
    NotAddressable,  // a marked Run value its 8-bit name does not address: left alone
};

// A value as the repair found it.
struct FoundValue {
    bool present = false;
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;
    bool complete = true;    // false: too long, and only its size is known
    std::uint32_t size = 0;  // the whole value's size in bytes
};

struct CommandKeyEntry {
    RegKey root = 0;
    std::string path;
    std::string expected;
    ItemState state = ItemState::Correct;
    RegStatus status = kErrorSuccess;  // of the call that decided the state
    FoundValue found;
    Action action = Action::None;
    bool seen = false;
};

struct PolicyEntry {
    ItemState state = ItemState::KeyMissing;
    RegStatus status = kErrorSuccess;
    FoundValue found;
    Action action = Action::None;
};

struct RunValueEntry {
    std::string name;
    std::vector<std::uint8_t> data;
    bool typeKnown = false;
    std::uint32_t type = kRegNone;
    Action action = Action::None;
    RegStatus status = kErrorSuccess;  // of the deletion
};

struct RunKeyEntry {
    RegistryView view = RegistryView::Bits32;
    // Where the purge opened it: the view's key is reported by its path
    // within that view (below Software\Wow6432Node in an offline hive).
    std::string openedPath = kAutorunKeyPath;
    std::uint32_t viewRights = 0;  // what the purge added to reach it
    ItemState state = ItemState::Correct;
    RegStatus status = kErrorSuccess;
    std::vector<RunValueEntry> values;
    bool walked = false;  // the key was opened and walked
    AutorunWalkResult walk;
};

struct Summary {
    int damaged = 0;      // items found damaged: command keys, the policy, Run values
    int repaired = 0;     // of them, repaired (fix only)
    int left = 0;         // still damaged afterwards (check: all that were found)
    int unreachable = 0;  // keys that could not be reached as needed
    int wouldRepair = 0;  // check only: of the damaged items, those fix would repair
    int exitCode = 0;
};

struct RepairReport {
    Mode mode = Mode::Check;
    std::array<CommandKeyEntry, kRepairTable.size()> commandKeys;
    PolicyEntry policy;
    // The starting user's policy value, when one was given (--user).
    bool hasStartingUser = false;
    std::string startingUserSid;
    PolicyEntry startingUserPolicy;
    // The class keys of that user's own classes (HKEY_USERS\SID_Classes),
    // one per class-key row of the repair table, when a user was given.
    std::array<CommandKeyEntry, kClassesRootRows> startingUserClasses;
    // One per view the system has, in the order purged.
    std::vector<RunKeyEntry> runKeys;
    Summary summary;
};

// Exit codes.
inline constexpr int kExitClean = 0;
inline constexpr int kExitDamage = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreachable = 3;

class ReportCollector : public RepairObserver {
public:
    // `capture` is the decorator the repair runs over: it holds the values
    // as they were before each change, whatever their size. The report reads
    // nothing of its own: it is made of what the pass tells it and of those.
    ReportCollector(Mode mode, const decorators::ChangeCapture& capture);

    void QuickCheckDone(const CommandKeyRepair& row, RestoreOutcome outcome,
                        const RestoreDetail& detail) override;
    void PolicyChecked(PolicyOutcome outcome, const PolicyDetail& detail) override;
    void CommandKeyChecked(const CommandKeyRepair& row, RestoreOutcome outcome,
                           const RestoreDetail& detail) override;
    // The report shows a policy value too long for the repair's read in full.
    bool WantsLongPolicyValueWhole() const override { return true; }
    void StartingUserPolicyChecked(const char* sid, PolicyOutcome outcome,
                                   const PolicyDetail& detail) override;
    void StartingUserClassesKeyChecked(const char* sid, const CommandKeyRepair& row,
                                       RestoreOutcome outcome,
                                       const RestoreDetail& detail) override;
    void AutorunKeyBegun(const AutorunKey& key) override;
    void AutorunKeyNotOpened(RegStatus status) override;
    void AutorunValueMarked(const char* name, const std::uint8_t* data, std::uint32_t size,
                            RegStatus deleteStatus) override;
    void AutorunValueNotAddressable(const char* name, const std::uint8_t* data, std::uint32_t size,
                                    std::uint32_t type) override;
    void AutorunWalkEnded(const AutorunWalkResult& result) override;

    // The report with its summary and exit code worked out.
    RepairReport Finish() const;

private:
    void Observe(CommandKeyEntry& entry, RestoreOutcome outcome, const RestoreDetail& detail);
    void ObservePolicy(PolicyEntry& policy, RegKey root, const std::string& path,
                       PolicyOutcome outcome, const PolicyDetail& detail);
    static void ObserveLongPolicy(PolicyEntry& policy, const PolicyDetail& detail);
    RunKeyEntry& CurrentRunKey();
    static void AddRunValue(RunKeyEntry& run, RunValueEntry value);
    // What was done under fix, what would be done under check.
    Action ActionInMode(Action fixed, Action planned) const {
        return mode_ == Mode::Fix ? fixed : planned;
    }

    Mode mode_;
    const decorators::ChangeCapture& capture_;
    RepairReport report_;
};

// Works out the summary and exit code from the entries; again after an
// entry was changed.
void Summarize(RepairReport& report);

// Names as the reports print them.
const char* StateName(ItemState state);
const char* ActionName(Action action);  // "would-restore" and so on
const char* ViewName(RegistryView view);  // "32-bit", "64-bit"
// The starting user's policy key, below HKEY_USERS.
std::string StartingUserPolicyPath(const std::string& sid);
// Where a class key of the starting user's own classes lies below HKEY_USERS.
std::string StartingUserClassesPath(const std::string& sid, const std::string& classPath);
// The keys the summary counts as unreachable, each with its status.
struct UnreachableKey {
    std::string key;
    RegStatus status;
    bool partly = false;  // reached, but its walk stopped short
};
std::vector<UnreachableKey> UnreachableKeys(const RepairReport& report);

}  // namespace klarix::report
