/*
 * Loads a key's values from hivex into an ordered list, then serves lookups by name through a hash
 * index and by number through a remembered cursor. Removal only marks an entry, so the positions
 * held in the index and the cursor stay true while the live count shrinks. Data bytes are not
 * loaded with the list: they are fetched from hivex on request, or taken from memory once a value
 * is changed.
 */
#include "hive_node_values.h"

#include "code_page_1252.h"
#include "hivex_names.h"

namespace klarix::hive {

namespace {

// Each unit is case-folded before mixing, so names differing only in case share a hash. Different
// names may collide, so a hit is only a candidate.
std::uint64_t NameHash(std::u16string_view name) {
    std::uint64_t hash = 1469598103934665603ull;
    for (char16_t unit : name) {
        hash ^= FoldedCase(unit);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::unique_ptr<NodeValues> NodeValues::Read(hive_h* h, hive_node_h node) {
    auto read = std::make_unique<NodeValues>();
    HivexOwned<hive_value_h> values(hivex_node_values(h, node));
    if (!values) {
        read->loadStatus = kErrorBadDb;
        return read;
    }
    for (const hive_value_h* value = values.get(); *value; ++value) {
        ValueEntry entry;
        entry.source = *value;
        hive_type type;
        std::size_t length = 0;
        if (!ValueName(h, *value, &entry.name) ||
            hivex_value_type(h, *value, &type, &length) != 0) {
            // Bypasses Append: the entry takes an index and counts as live, but stays out of
            // byName, so Find cannot return it.
            entry.readable = false;
            read->entries.push_back(std::move(entry));
            ++read->live;
            continue;
        }
        entry.type = TypeNumber(type);
        read->Append(std::move(entry));
    }
    return read;
}

ValueEntry* NodeValues::Find(std::u16string_view name) {
    ValueEntry* first = nullptr;
    std::size_t firstPos = 0;
    const auto range = byName.equal_range(NameHash(name));
    for (auto it = range.first; it != range.second; ++it) {
        ValueEntry& entry = entries[it->second];
        if (entry.removed || !SameNameIgnoringCase(entry.name, name)) continue;
        // Equal hashes come back in no promised order, so the lowest position decides between
        // duplicate names.
        if (!first || it->second < firstPos) {
            first = &entry;
            firstPos = it->second;
        }
    }
    return first;
}

void NodeValues::Remove(ValueEntry& entry) {
    // The entry must be an element of this list, not a copy: its position comes from its address.
    const std::size_t pos = static_cast<std::size_t>(&entry - entries.data());
    const auto range = byName.equal_range(NameHash(entry.name));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == pos) {
            byName.erase(it);
            break;
        }
    }
    entry.removed = true;
    entry.data.clear();
    entry.data.shrink_to_fit();
    --live;
    // The values behind it move down one index: so does the cursor that
    // stands behind it (one on it names the next value already).
    if (cursorValid && pos < cursorPos && cursorIndex > 0) --cursorIndex;
}

void NodeValues::Append(ValueEntry entry) {
    // Taken before the push, the size is the position the entry will have. The push may move the
    // list, ending earlier pointers from Find or At.
    byName.emplace(NameHash(entry.name), entries.size());
    entries.push_back(std::move(entry));
    ++live;
}

// With A, a removed B, C and D, index 2 steps from A over B to C, then D, and leaves the cursor at
// position 3. An index below the cursor's restarts from the front.
ValueEntry* NodeValues::At(std::uint32_t index) {
    if (index >= live) return nullptr;
    std::size_t pos = 0;
    std::uint32_t at = 0;
    if (cursorValid && index >= cursorIndex && cursorPos < entries.size()) {
        pos = cursorPos;
        at = cursorIndex;
        // The entry the cursor stood on may have been removed since:
        // the index then names the next listed one.
    }
    while (pos < entries.size() && !Listed(entries[pos])) ++pos;
    while (at < index) {
        ++pos;
        while (pos < entries.size() && !Listed(entries[pos])) ++pos;
        ++at;
    }
    if (pos >= entries.size()) return nullptr;
    cursorIndex = index;
    cursorPos = pos;
    cursorValid = true;
    return &entries[pos];
}

bool ReadRaw(hive_h* h, const ValueEntry& entry, std::vector<std::uint8_t>* out) {
    if (entry.changed) {
        *out = entry.data;
        return true;
    }
    hive_type type;
    std::size_t length = 0;
    HivexOwned<char> bytes(hivex_value_value(h, entry.source, &type, &length));
    // On failure the caller's buffer is left as it was.
    if (!bytes) return false;
    out->assign(reinterpret_cast<const std::uint8_t*>(bytes.get()),
                reinterpret_cast<const std::uint8_t*>(bytes.get()) + length);
    return true;
}

}  // namespace klarix::hive
