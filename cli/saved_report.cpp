/*
 * Turns repairs that exist only in memory into reported failures, once it is decided which hive
 * files get replaced. ReportedKeys gives the caller the identity of each reported key so that its
 * hive can be looked up, and AsSaved builds the same identities again to search the resulting map.
 * Both go through the same small helpers, because an identity built differently would miss its
 * hive and leave the entry unaltered.
 */
#include "saved_report.h"

namespace klarix::cli {

using report::Action;
using report::CommandKeyEntry;
using report::ItemState;
using report::RepairReport;
using report::RunKeyEntry;
using report::RunValueEntry;
using report::Summarize;

namespace {

// The status of a change made in memory whose hive file was not replaced
// (ERROR_CANTWRITE).
constexpr RegStatus kErrorHiveNotSaved = 1013;

KeyIdentity CommandKeyOf(const CommandKeyEntry& entry) {
    return IdentifyKey(entry.root, entry.path);
}

KeyIdentity PolicyKey() {
    return IdentifyKey(kHkeyCurrentUser, kPolicyKeyPath);
}

// Offline the view's key is reached by its path within the view.
KeyIdentity RunKeyOf(const RunKeyEntry& runKey) {
    return IdentifyKey(kHkeyLocalMachine, runKey.openedPath);
}

}  // namespace

std::vector<KeyIdentity> ReportedKeys(const RepairReport& report) {
    std::vector<KeyIdentity> keys;
    for (const CommandKeyEntry& entry : report.commandKeys) keys.push_back(CommandKeyOf(entry));
    keys.push_back(PolicyKey());
    for (const RunKeyEntry& runKey : report.runKeys) keys.push_back(RunKeyOf(runKey));
    return keys;
}

RepairReport AsSaved(RepairReport report, const KeyHives& hives,
                     const std::set<std::string>& unsaved) {
    const auto lost = [&](const KeyIdentity& key) {
        const auto it = hives.find(key);
        return it != hives.end() && unsaved.count(it->second.hive) != 0;
    };
    const auto changed = [&](const KeyIdentity& key) {
        const auto it = hives.find(key);
        return it != hives.end() && it->second.changed;
    };
    // Beyond its own repairs, an entry fails if it was found Correct in a lost hive only after a
    // change. For example, a second profile sees a machine key as Correct because the first
    // repaired it, but the file still holds the old value. A Correct key that nothing changed
    // stays Correct.
    const auto notSaved = [&](const KeyIdentity& key, ItemState state, Action action) {
        return lost(key) && (action == Action::Restored || action == Action::Cleared ||
                             (state == ItemState::Correct && changed(key)));
    };
    for (CommandKeyEntry& entry : report.commandKeys) {
        if (notSaved(CommandKeyOf(entry), entry.state, entry.action)) {
            entry.state = ItemState::WriteFailed;
            entry.status = kErrorHiveNotSaved;
            entry.action = Action::Failed;
        }
    }
    if (notSaved(PolicyKey(), report.policy.state, report.policy.action)) {
        report.policy.state = ItemState::WriteFailed;
        report.policy.status = kErrorHiveNotSaved;
        report.policy.action = Action::Failed;
    }
    for (RunKeyEntry& runKey : report.runKeys) {
        const KeyIdentity key = RunKeyOf(runKey);
        for (RunValueEntry& value : runKey.values) {
            if (value.action == Action::Deleted && lost(key)) {
                value.status = kErrorHiveNotSaved;
                value.action = Action::Failed;
            }
        }
        // With no values listed, no value entry can carry the failure, so the key itself does.
        // Passing Action::None leaves only the Correct-and-changed case of notSaved to match.
        if (runKey.state == ItemState::Correct && runKey.values.empty() &&
            notSaved(key, runKey.state, Action::None)) {
            runKey.state = ItemState::WriteFailed;
            runKey.status = kErrorHiveNotSaved;
        }
    }
    // Comes after every edit, since the caller takes the exit code from this summary.
    Summarize(report);
    return report;
}

}  // namespace klarix::cli
