/*
 * Collects what a repair pass tells its observer into one RepairReport and works out the counts
 * and exit code. Each callback finds the entry for its key, turns outcome and status into an
 * ItemState and an Action, and copies the value's bytes; for a changed value these come from the
 * shared ChangeCapture if it has them. Run key callbacks depend on order: AutorunKeyBegun appends
 * an entry, and the calls after it fill that entry until the next one begins. Finish then
 * summarizes a copy. The free functions at the end give both reports the same names and paths.
 */
#include "repair_report.h"

#include <algorithm>

#include "registry_names.h"

namespace klarix::report {

using decorators::CapturedValue;
using decorators::ChangeCapture;
using decorators::KeyName;

namespace {

// A status that says neither "missing" nor "denied" (a damaged hive, a
// failing disk) is reported as what it is: the item could not be reached.
ItemState UnreachedState(RegStatus status) {
    return status == kErrorAccessDenied ? ItemState::AccessDenied : ItemState::Unreachable;
}

// An open that stopped at a registry link is neither: the key was left alone.
ItemState StateAfterFailedOpen(RegStatus status) {
    // Tested first, since UnreachedState would otherwise make a link Unreachable, and it would
    // count as a key not reached instead of as damage left.
    if (status == kErrorStoppedOnSymlink) return ItemState::RegistryLink;
    // A missing key is neither damage nor unreached in Summarize, so by itself it leaves the exit
    // code at kExitClean.
    return status == kErrorFileNotFound || status == kErrorPathNotFound ? ItemState::KeyMissing
                                                                        : UnreachedState(status);
}

ItemState StateAfterFailedRead(RegStatus status) {
    return status == kErrorFileNotFound ? ItemState::ValueMissing : UnreachedState(status);
}

// Copies the bytes, so the entry does not depend on the caller's buffer after the callback
// returns. The result is marked complete by default, so pass only data that holds the whole value.
FoundValue FromRead(std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
    FoundValue found;
    found.present = true;
    found.type = type;
    found.data.assign(data, data + size);
    found.size = size;
    return found;
}

// The value as it was before the change, read whole by the decorator; or
// what the repair's own read saw, which is incomplete for a long value.
FoundValue ValueBeforeChange(const CapturedValue* captured, RegStatus readStatus,
                             std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
    // A capture may also record that the value did not exist; it then has no earlier data to show,
    // and the repair's own read decides.
    if (captured && captured->existed) {
        return FromRead(captured->type, captured->data.data(),
                        static_cast<std::uint32_t>(captured->data.size()));
    }
    if (readStatus == kErrorSuccess) return FromRead(type, data, size);
    // The read did not deliver the whole value: type and size are kept, but no bytes, so that a
    // fragment is not shown as the value.
    FoundValue found;
    found.present = true;
    found.type = type;
    found.complete = false;
    found.size = size;
    return found;
}

// A link is left alone, so whatever lies behind it stays as it is: it
// counts as damage left, never as a key found correct.
bool IsDamage(ItemState state) {
    // TooLong is not among these, so a policy value that stays in that state adds nothing to the
    // damage count.
    return state == ItemState::Damaged || state == ItemState::WriteFailed ||
           state == ItemState::RegistryLink;
}

// NotFullyExamined is not included, because part of such a key was read. Code that handles Run
// keys has to test for it separately.
bool IsUnreached(ItemState state) {
    return state == ItemState::AccessDenied || state == ItemState::Unreachable;
}

}  // namespace

// The capture is held by reference and must outlive the collector. Root, path and expected text
// are filled in beforehand, so a row names its key even if no callback comes for it.
ReportCollector::ReportCollector(Mode mode, const ChangeCapture& capture)
    : mode_(mode), capture_(capture) {
    report_.mode = mode;
    for (std::size_t i = 0; i < kRepairTable.size(); ++i) {
        report_.commandKeys[i].root = kRepairTable[i].root;
        report_.commandKeys[i].path = kRepairTable[i].path;
        report_.commandKeys[i].expected = kRepairTable[i].expected;
    }
}

namespace {

// The row's place in the repair table; -1 for a row that is not one of it.
std::ptrdiff_t RowIndex(const CommandKeyRepair& row, std::size_t rows) {
    // Rows are recognised by their address, not their content: callers must pass a reference into
    // kRepairTable itself, not a copy of a row. With a smaller `rows`, only the first rows of the
    // table are accepted.
    const std::ptrdiff_t index = &row - kRepairTable.data();
    return index >= 0 && index < static_cast<std::ptrdiff_t>(rows) ? index : -1;
}

}  // namespace

// Feeds the same entry as the full pass; Observe merges the two looks.
void ReportCollector::QuickCheckDone(const CommandKeyRepair& row, RestoreOutcome outcome,
                                     const RestoreDetail& detail) {
    CommandKeyChecked(row, outcome, detail);
}

void ReportCollector::CommandKeyChecked(const CommandKeyRepair& row, RestoreOutcome outcome,
                                        const RestoreDetail& detail) {
    const std::ptrdiff_t index = RowIndex(row, kRepairTable.size());
    if (index >= 0) Observe(report_.commandKeys[static_cast<std::size_t>(index)], outcome, detail);
}

void ReportCollector::StartingUserClassesKeyChecked(const char* sid, const CommandKeyRepair& row,
                                                    RestoreOutcome outcome,
                                                    const RestoreDetail& detail) {
    // The index from the full table is used directly in the shorter per-user array, which works
    // only while the class rows stand first in kRepairTable. Later rows are dropped.
    const std::ptrdiff_t index = RowIndex(row, kClassesRootRows);
    if (index < 0) return;
    report_.hasStartingUser = true;
    report_.startingUserSid = sid ? sid : "";
    CommandKeyEntry& entry = report_.startingUserClasses[static_cast<std::size_t>(index)];
    // These depend on the SID, so the constructor could not set them. They must be in place before
    // Observe, which looks up the captured value by the entry's root and path.
    entry.root = kHkeyUsers;
    entry.path = StartingUserClassesPath(report_.startingUserSid, row.path);
    entry.expected = row.expected;
    Observe(entry, outcome, detail);
}

// Row 0, the executable files' key, is seen twice: by the quick check and
// again by the pass. What was found comes from the first look; a write that
// succeeded at either look counts as the repair.
void ReportCollector::Observe(CommandKeyEntry& entry, RestoreOutcome outcome,
                              const RestoreDetail& detail) {
    // Only the first look sets what was found. If the quick check restores the key and the pass
    // then finds it correct, the entry still shows the damaged data and the repair.
    if (!entry.seen) {
        entry.seen = true;
        switch (outcome) {
            case RestoreOutcome::NotOpened:
                entry.state = StateAfterFailedOpen(detail.openStatus);
                entry.status = detail.openStatus;
                break;
            case RestoreOutcome::NotRead:
                entry.state = StateAfterFailedRead(detail.readStatus);
                entry.status = detail.readStatus;
                break;
            case RestoreOutcome::AlreadyCorrect:
                entry.state = ItemState::Correct;
                entry.found = FromRead(detail.type, detail.data, detail.size);
                break;
            case RestoreOutcome::Restored:
            case RestoreOutcome::WriteFailed:
                // Provisional for both outcomes: the code after this block sets the final state
                // and status.
                entry.state = ItemState::Damaged;
                entry.status = detail.readStatus;
                entry.found =
                    ValueBeforeChange(capture_.Find(IdentifyKey(entry.root, entry.path), ""),
                                      detail.readStatus, detail.type, detail.data, detail.size);
                break;
        }
    }
    // Applies at either look. A failed write followed by a successful one ends as Damaged with
    // action Restored, which Summarize counts as one damaged and one repaired. In the reverse
    // order the failure is ignored, as the branch below requires that no restore was recorded.
    if (outcome == RestoreOutcome::Restored) {
        entry.state = ItemState::Damaged;
        entry.status = kErrorSuccess;
        entry.action = ActionInMode(Action::Restored, Action::WouldRestore);
    } else if (outcome == RestoreOutcome::WriteFailed && entry.action != Action::Restored &&
               entry.action != Action::WouldRestore) {
        entry.state = ItemState::WriteFailed;
        entry.status = detail.writeStatus;
        entry.action = Action::Failed;
    }
}

void ReportCollector::PolicyChecked(PolicyOutcome outcome, const PolicyDetail& detail) {
    ObservePolicy(report_.policy, kHkeyCurrentUser, kPolicyKeyPath, outcome, detail);
}

void ReportCollector::StartingUserPolicyChecked(const char* sid, PolicyOutcome outcome,
                                                const PolicyDetail& detail) {
    report_.hasStartingUser = true;
    report_.startingUserSid = sid ? sid : "";
    ObservePolicy(report_.startingUserPolicy, kHkeyUsers,
                  StartingUserPolicyPath(report_.startingUserSid), outcome, detail);
}

void ReportCollector::ObservePolicy(PolicyEntry& policy, RegKey root, const std::string& path,
                                    PolicyOutcome outcome, const PolicyDetail& detail) {
    // There is no first-look guard as in Observe: a second call for the same policy would
    // overwrite state and status.
    switch (outcome) {
        case PolicyOutcome::NotOpened:
            policy.state = StateAfterFailedOpen(detail.openStatus);
            policy.status = detail.openStatus;
            break;
        case PolicyOutcome::NotRead:
            policy.status = detail.readStatus;
            // The value exists but did not fit the read buffer, so it must not be classed as a
            // failed read, which would make it Unreachable.
            if (detail.readStatus == kErrorMoreData) {
                ObserveLongPolicy(policy, detail);
            } else {
                policy.state = StateAfterFailedRead(detail.readStatus);
            }
            break;
        case PolicyOutcome::AlreadyZero:
            policy.state = ItemState::Correct;
            policy.found = FromRead(detail.type, detail.data, detail.size);
            break;
        case PolicyOutcome::Cleared:
        case PolicyOutcome::WriteFailed: {
            const bool cleared = outcome == PolicyOutcome::Cleared;
            // A cleared value keeps the state Damaged, which says what was found; the action says
            // that it was put right. Summarize needs both to count it as damaged and repaired.
            policy.state = cleared ? ItemState::Damaged : ItemState::WriteFailed;
            policy.status = cleared ? kErrorSuccess : detail.writeStatus;
            policy.found =
                ValueBeforeChange(capture_.Find(IdentifyKey(root, path), kPolicyValueName),
                                  detail.readStatus, detail.type, detail.data, detail.size);
            policy.action =
                cleared ? ActionInMode(Action::Cleared, Action::WouldClear) : Action::Failed;
            break;
        }
    }
}

// The repair's read said "too long" and left the value alone; the pass read
// it again whole, which shows it as it was.
void ReportCollector::ObserveLongPolicy(PolicyEntry& policy, const PolicyDetail& detail) {
    policy.state = ItemState::TooLong;
    policy.found.present = true;
    policy.found.type = detail.type;
    policy.found.complete = false;
    // If the second read failed too, the entry stays TooLong, with the type but no data.
    if (detail.wholeStatus != kErrorSuccess) return;
    const WholeValue& whole = detail.whole;
    // Replaces the partial record above, so the value now counts as complete.
    policy.found = FromRead(whole.Type(), whole.Data(), whole.Size());
    // Read whole, the value fits: it was left alone all the same, so it is
    // damage left if it is not zero, and correct if it is.
    if (whole.Size() <= kPolicyReadCapacity) {
        const bool set =
            std::any_of(whole.Data(), whole.Data() + whole.Size(),
                        [](std::uint8_t byte) { return byte != 0; });
        // Any nonzero byte counts, whatever the type: 00 00 00 00 is Correct, while 01 00 00 00 is
        // Damaged with action None and so ends up in `left`. Data of no bytes is Correct as well.
        policy.state = set ? ItemState::Damaged : ItemState::Correct;
        // The status still held kErrorMoreData from the first read, which would contradict a
        // correct value.
        if (!set) policy.status = kErrorSuccess;
    }
}

// The opened path and view rights are kept because AutorunValueMarked needs them to find the
// captured value.
void ReportCollector::AutorunKeyBegun(const AutorunKey& key) {
    RunKeyEntry entry;
    entry.view = key.view;
    entry.openedPath = key.path;
    entry.viewRights = key.viewRights;
    report_.runKeys.push_back(std::move(entry));
}

// The Run key whose purge is under way; the first if none was announced.
RunKeyEntry& ReportCollector::CurrentRunKey() {
    // The returned reference points into the vector, so it must not be kept across the next
    // AutorunKeyBegun, which may move the entries.
    if (report_.runKeys.empty()) report_.runKeys.emplace_back();
    return report_.runKeys.back();
}

void ReportCollector::AutorunKeyNotOpened(RegStatus status) {
    RunKeyEntry& run = CurrentRunKey();
    run.state = StateAfterFailedOpen(status);
    run.status = status;
}

void ReportCollector::AutorunValueMarked(const char* name, const std::uint8_t* data,
                                         std::uint32_t size, RegStatus deleteStatus) {
    RunKeyEntry& run = CurrentRunKey();
    RunValueEntry value;
    value.name = name ? name : "";
    value.data.assign(data, data + size);
    // The callback does not pass the value's type, so it is taken from the capture. The lookup
    // uses the path and rights the purge opened the key with, not the path the reports print,
    // which is the same for every view. Without a capture the type stays unknown.
    if (const CapturedValue* captured = capture_.Find(
            IdentifyKey(kHkeyLocalMachine, run.openedPath, run.viewRights), value.name)) {
        value.typeKnown = captured->existed;
        value.type = captured->type;
    }
    value.status = deleteStatus;
    value.action = deleteStatus == kErrorSuccess
                       ? ActionInMode(Action::Deleted, Action::WouldDelete)
                       : Action::Failed;
    AddRunValue(run, std::move(value));
}

void ReportCollector::AutorunValueNotAddressable(const char* name, const std::uint8_t* data,
                                                 std::uint32_t size, std::uint32_t type) {
    // No deletion was tried, so the status keeps its default and only the action tells that the
    // value remains. Summarize counts it as damaged and not repaired.
    RunValueEntry value;
    value.name = name ? name : "";
    value.data.assign(data, data + size);
    value.typeKnown = true;
    value.type = type;
    value.action = Action::NotAddressable;
    AddRunValue(CurrentRunKey(), std::move(value));
}

// A marked value makes the key damaged, unless its state says more already.
void ReportCollector::AddRunValue(RunKeyEntry& run, RunValueEntry value) {
    run.values.push_back(std::move(value));
    if (run.state == ItemState::Correct) run.state = ItemState::Damaged;
}

void ReportCollector::AutorunWalkEnded(const AutorunWalkResult& result) {
    RunKeyEntry& run = CurrentRunKey();
    run.walked = true;
    run.walk = result;
    // A walk that stopped short examined only part of the key: nothing may
    // call the rest correct (nor the key merely damaged), and the report is
    // as incomplete as for a key that could not be reached.
    if (!result.Complete()) {
        // Overrides a Damaged state set by AddRunValue. No damage is lost by this, because
        // Summarize counts the marked values one by one.
        run.state = ItemState::NotFullyExamined;
        // A walk can reach the end of the list and still be incomplete. It then has no failing
        // status of its own, and kErrorMoreData stands in so that the report does not show success
        // for it.
        run.status = result.end == AutorunWalkEnd::EndOfList ? kErrorMoreData : result.status;
    }
}

RepairReport ReportCollector::Finish() const {
    // Works on a copy: the collected report stays unsummarized, and Finish can be called again
    // after further callbacks.
    RepairReport report = report_;
    Summarize(report);
    return report;
}

void Summarize(RepairReport& report) {
    Summary& summary = report.summary;
    // Starting from zero is what allows a second call after an entry was changed; otherwise the
    // counts would add up.
    summary = Summary{};
    // One item can raise several counts. A cleared policy gives damaged 1 and repaired 1, so left
    // 0; under check the same policy gives damaged 1, wouldRepair 1 and left 1.
    const auto count = [&](ItemState state, Action action) {
        if (IsDamage(state)) ++summary.damaged;
        if (action == Action::Restored || action == Action::Cleared || action == Action::Deleted) {
            ++summary.repaired;
        }
        if (action == Action::WouldRestore || action == Action::WouldClear ||
            action == Action::WouldDelete) {
            ++summary.wouldRepair;
        }
        if (IsUnreached(state)) ++summary.unreachable;
    };
    for (const CommandKeyEntry& entry : report.commandKeys) count(entry.state, entry.action);
    count(report.policy.state, report.policy.action);
    if (report.hasStartingUser) {
        count(report.startingUserPolicy.state, report.startingUserPolicy.action);
        for (const CommandKeyEntry& entry : report.startingUserClasses) {
            if (entry.seen) count(entry.state, entry.action);
        }
    }
    for (const RunKeyEntry& run : report.runKeys) {
        if (IsUnreached(run.state) || run.state == ItemState::NotFullyExamined) {
            ++summary.unreachable;
        }
        // Deletions that were lost, or a key behind a link that was not looked into.
        if (run.state == ItemState::WriteFailed || run.state == ItemState::RegistryLink)
            ++summary.damaged;
        // Every listed value is one damaged item, which is why a Run key that is merely Damaged is
        // not counted itself. Three marked values, of which two were deleted and one failed, give
        // damaged 3, repaired 2 and left 1.
        for (const RunValueEntry& value : run.values) {
            ++summary.damaged;
            if (value.action == Action::Deleted) ++summary.repaired;
            if (value.action == Action::WouldDelete) ++summary.wouldRepair;
        }
    }
    summary.left = summary.damaged - summary.repaired;
    // Unreachable keys outrank damage, because the result is then incomplete: two items left and
    // one key unreached give kExitUnreachable. Under check nothing is repaired, so any damage
    // found gives at least kExitDamage.
    summary.exitCode = summary.unreachable ? kExitUnreachable
                       : summary.left      ? kExitDamage
                                           : kExitClean;
}

// These words also go into the JSON document, so rewording one changes what scripts read. The "?"
// is returned only for a value outside the enum.
const char* StateName(ItemState state) {
    switch (state) {
        case ItemState::Correct: return "correct";
        case ItemState::Damaged: return "damaged";
        case ItemState::KeyMissing: return "key missing";
        case ItemState::ValueMissing: return "value missing";
        case ItemState::TooLong: return "too long";
        case ItemState::WriteFailed: return "write failed";
        case ItemState::AccessDenied: return "access denied";
        case ItemState::Unreachable: return "could not be read";
        case ItemState::NotFullyExamined: return "not fully examined";
        case ItemState::RegistryLink: return "registry link";
    }
    return "?";
}

const char* ActionName(Action action) {
    switch (action) {
        case Action::None: return "none";
        case Action::Restored: return "restored";
        case Action::WouldRestore: return "would-restore";
        case Action::Cleared: return "cleared";
        case Action::WouldClear: return "would-clear";
        case Action::Deleted: return "deleted";
        case Action::WouldDelete: return "would-delete";
        case Action::Failed: return "failed";
        case Action::NotAddressable: return "cannot be addressed by its name";
    }
    return "?";
}

// Uses the same conditions as Summarize, so the list has as many entries as `unreachable` counts.
// A change to one must be made in the other, or the exit code and the list disagree.
std::vector<UnreachableKey> UnreachableKeys(const RepairReport& report) {
    std::vector<UnreachableKey> keys;
    for (const CommandKeyEntry& entry : report.commandKeys) {
        if (IsUnreached(entry.state)) {
            keys.push_back({KeyName(entry.root, entry.path), entry.status});
        }
    }
    if (IsUnreached(report.policy.state)) {
        keys.push_back({KeyName(kHkeyCurrentUser, kPolicyKeyPath), report.policy.status});
    }
    if (report.hasStartingUser && IsUnreached(report.startingUserPolicy.state)) {
        keys.push_back({KeyName(kHkeyUsers, StartingUserPolicyPath(report.startingUserSid)),
                        report.startingUserPolicy.status});
    }
    if (report.hasStartingUser) {
        for (const CommandKeyEntry& entry : report.startingUserClasses) {
            if (entry.seen && IsUnreached(entry.state)) {
                keys.push_back({KeyName(entry.root, entry.path), entry.status});
            }
        }
    }
    for (const RunKeyEntry& run : report.runKeys) {
        if (IsUnreached(run.state) || run.state == ItemState::NotFullyExamined) {
            // Every view is printed with the same path, so the view is added in parentheses to
            // tell the keys apart. The last member marks a key that was opened but walked only in
            // part.
            keys.push_back({KeyName(kHkeyLocalMachine, kAutorunKeyPath) + " (" +
                                ViewName(run.view) + " view)",
                            run.status, run.state == ItemState::NotFullyExamined});
        }
    }
    return keys;
}

const char* ViewName(RegistryView view) {
    return view == RegistryView::Bits64 ? "64-bit" : "32-bit";
}

// The result is relative to HKEY_USERS. A null SID reaches this as an empty string, and the path
// then begins with a backslash.
std::string StartingUserPolicyPath(const std::string& sid) {
    return sid + "\\" + kPolicyKeyPath;
}

// The suffix joins the SID without a backslash, because a user's classes are a key of their own
// beside the SID's key: S-1-5-21-7 leads to S-1-5-21-7_Classes, and the class path follows below
// it.
std::string StartingUserClassesPath(const std::string& sid, const std::string& classPath) {
    return sid + kUserClassesSuffix + "\\" + classPath;
}

}  // namespace klarix::report
