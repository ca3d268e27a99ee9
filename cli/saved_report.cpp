#include "saved_report.h"

namespace klarix::cli {

namespace {

// The status of a change made in memory whose hive file was not replaced
// (ERROR_CANTWRITE).
constexpr RegStatus kErrorHiveNotSaved = 1013;

ReportedKey PolicyKey() {
    return {kHkeyCurrentUser, kPolicyKeyPath};
}

ReportedKey RunKeyOf(const RunKeyEntry& runKey) {
    return {kHkeyLocalMachine, runKey.openedPath};
}

}  // namespace

std::vector<ReportedKey> ReportedKeys(const RepairReport& report) {
    std::vector<ReportedKey> keys;
    for (const CommandKeyEntry& entry : report.commandKeys) keys.push_back({entry.root, entry.path});
    keys.push_back(PolicyKey());
    for (const RunKeyEntry& runKey : report.runKeys) keys.push_back(RunKeyOf(runKey));
    return keys;
}

RepairReport AsSaved(RepairReport report, const KeyHives& hives,
                     const std::set<std::string>& unsaved) {
    const auto lost = [&](const ReportedKey& key) {
        const auto it = hives.find(key);
        return it != hives.end() && unsaved.count(it->second.hive) != 0;
    };
    const auto changed = [&](const ReportedKey& key) {
        const auto it = hives.find(key);
        return it != hives.end() && it->second.changed;
    };
    const auto notSaved = [&](const ReportedKey& key, ItemState state, Action action) {
        return lost(key) && (action == Action::Restored || action == Action::Cleared ||
                             (state == ItemState::Correct && changed(key)));
    };
    for (CommandKeyEntry& entry : report.commandKeys) {
        if (notSaved({entry.root, entry.path}, entry.state, entry.action)) {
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
        const ReportedKey key = RunKeyOf(runKey);
        for (RunValueEntry& value : runKey.values) {
            if (value.action == Action::Deleted && lost(key)) {
                value.status = kErrorHiveNotSaved;
                value.action = Action::Failed;
            }
        }
        if (runKey.state == ItemState::Correct && runKey.values.empty() &&
            notSaved(key, runKey.state, Action::None)) {
            runKey.state = ItemState::WriteFailed;
            runKey.status = kErrorHiveNotSaved;
        }
    }
    Summarize(report);
    return report;
}

}  // namespace klarix::cli
