// What one Fix may and may not do to a registry, checked from snapshots taken
// before and after it. The checker is an oracle written apart from the repair
// code: it decides from the stored bytes alone what the Fix had to do, so that
// the fuzzer, the fault-injection test and the walk tests share one judge.
//
// In the in-memory registry HKEY_CLASSES_ROOT is the machine's
// Software\Classes key, so the class-root rows and the machine-wide rows name
// the same seven keys; the checker judges each key once, by its stored path.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command_key_repair.h"
#include "fix_command.h"
#include "memory_registry.h"
#include "registry_access.h"

namespace klarix::testing {

struct InjectedFault {
    RegistryOperation operation;
    std::uint64_t callIndex;
    RegStatus status;  // never 0: a "successful" fault would fill no buffer
};

// One registry call as the registry saw it, in the order they were made.
struct RecordedCall {
    RegistryOperation operation;
    std::uint64_t callIndex;
};

struct FixRunRecord {
    RegistrySnapshot before;
    RegistrySnapshot after;
    std::vector<InjectedFault> faults;
    // Snapshot paths of keys that refuse every open.
    std::set<std::string> deniedKeys;
    // Snapshot paths of registry links: nothing at or below them is reached.
    std::set<std::string> linkedKeys;
    // The registry was changed behind the Fix's back while it ran: only the
    // rules that hold whatever another process does are checked.
    bool changedDuringRun = false;

    RestoreOutcome returned = RestoreOutcome::NotOpened;
    std::vector<std::string> messages;
    int openKeysWhenShown = 0;  // the largest count seen when a box went up
    int openKeysAfter = 0;
    std::vector<RecordedCall> calls;
};

// The snapshot path of a key ("hklm\software\classes\exefile\..."), with
// HKEY_CLASSES_ROOT resolved to the machine's classes key.
std::string SnapshotKeyPath(RegKey root, std::string_view path);

// The text of registry data as the program reads it: up to the first NUL
// inside the bytes, or all of them.
std::string DataText(const std::vector<std::uint8_t>& data);

// What the quick check must have returned, judged from the registry before
// the Fix and the faults injected into its first calls.
RestoreOutcome PredictedQuickCheck(const FixRunRecord& run);

// Every broken rule as a readable line; empty when the run was sound.
std::vector<std::string> CheckFixInvariants(const FixRunRecord& run);

// Builds a registry, then runs one Fix over it and records what the checker needs.
class FixHarness {
public:
    MemoryRegistry registry;

    // The key (created if missing) refuses every open from now on.
    void Deny(RegKey root, std::string_view path);
    // The key (created if missing) becomes a registry link.
    void Link(RegKey root, std::string_view path);
    void Fail(RegistryOperation operation, std::uint64_t callIndex, RegStatus status);
    // No call fails in the runs after this.
    void ClearFaults() { faults_.clear(); }
    // Called before every registry call of the Fix, after the harness has
    // recorded it; a hook that changes the registry must say so.
    void OnCall(MemoryRegistry::CallHook hook, bool changesRegistry);

    FixRunRecord Run();

private:
    std::vector<InjectedFault> faults_;
    std::set<std::string> denied_;
    std::set<std::string> linked_;
    MemoryRegistry::CallHook hook_;
    bool hookChanges_ = false;
};

// How many calls of `operation` the run made.
std::size_t CallsOf(const FixRunRecord& run, RegistryOperation operation);

// The lines joined for a test's failure message.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace klarix::testing
