/*
 * Keeps edits to key values in memory until a save turns them into cell edits. Values reads a
 * key's list once and hands out a pointer through which it can be changed; a list marked dirty
 * survives Forget and is what HasPending reports. Apply passes each dirty list through EditsOf to
 * the hive's CellEditor, then moves its key from values_ to applied_, so Changed still answers
 * true.
 */
#include "hive_changes.h"

#include <vector>

#include "cell_editor.h"
#include "hive_file.h"

namespace klarix::hive {

namespace {

// The edits that make `values`' changes: only the values changed are
// edited; every other value of the key, whatever its form and whether hivex
// can read it, keeps its cells.
std::vector<CellEditor::ValueEdit> EditsOf(const NodeValues& values) {
    std::vector<CellEditor::ValueEdit> edits;
    for (const ValueEntry& entry : values.entries) {
        CellEditor::ValueEdit edit;
        if (entry.removed) {
            // Added and removed again before any save: the hive has no record to delete.
            if (!entry.source) continue;
            edit.kind = CellEditor::ValueEdit::Kind::Delete;
        } else if (entry.changed) {
            edit.kind = entry.source ? CellEditor::ValueEdit::Kind::Replace
                                     : CellEditor::ValueEdit::Kind::Add;
            edit.name = entry.name;
            edit.type = entry.type;
            edit.data = entry.data;
        } else {
            continue;
        }
        edit.vk = entry.source;
        edits.push_back(std::move(edit));
    }
    return edits;
}

}  // namespace

NodeValues* ChangeCache::Values(const HiveFile& hive, hive_node_h node, RegStatus* status) {
    // The slot is filled even when the read fails, so later calls repeat that status without
    // asking hivex again.
    auto& slot = values_[{&hive, node}];
    if (!slot) slot = NodeValues::Read(hive.Handle(), node);
    *status = slot->loadStatus;
    return slot->loadStatus == kErrorSuccess ? slot.get() : nullptr;
}

bool ChangeCache::Changed(const HiveFile* hive, std::size_t node) const {
    const auto it = values_.find({hive, node});
    return (it != values_.end() && it->second->dirty) || applied_.count({hive, node}) != 0;
}

bool ChangeCache::HasPending(const HiveFile& hive) const {
    for (const auto& [where, values] : values_) {
        if (where.first == &hive && values->dirty) return true;
    }
    return false;
}

void ChangeCache::Forget(const HiveFile& hive) {
    for (auto it = values_.begin(); it != values_.end();) {
        if (it->first.first == &hive && !it->second->dirty) {
            it = values_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ChangeCache::Apply(HiveFile& hive, std::string* error) {
    CellEditor& editor = hive.Editor();
    for (auto it = values_.begin(); it != values_.end();) {
        if (it->first.first != &hive || !it->second->dirty) {
            ++it;
            continue;
        }
        std::string why;
        // A failure returns with earlier keys already edited and moved to applied_, while this one
        // and those after it stay pending.
        if (!editor.EditKey(it->first.second, EditsOf(*it->second), &why)) {
            *error = hive.Path() + ": cannot change a key's values: " + why;
            return false;
        }
        // Must precede the erase, which destroys the key that it->first refers to.
        applied_.insert(it->first);
        // The cached records are the old ones: read afresh from now on.
        it = values_.erase(it);
    }
    return true;
}

}  // namespace klarix::hive
