// The values of one key as the registry sees them: read once from hivex,
// then changed in memory (the changes are made in the hive's cells only when
// the hive is saved). A value keeps its place in the list: enumeration walks
// the list by index, as the 8-bit functions do.
#pragma once

#include <hivex.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "registry_access.h"

namespace klarix::hive {

struct ValueEntry {
    std::u16string name;
    bool readable = true;  // hivex could read the value's record and name
    bool removed = false;
    bool changed = false;
    std::uint32_t type = kRegNone;
    hive_value_h source = 0;         // the stored value, while unchanged
    std::vector<std::uint8_t> data;  // the new raw bytes, once changed
};

struct NodeValues {
    // The values of `node` as hivex reads them; loadStatus says whether it could.
    static std::unique_ptr<NodeValues> Read(hive_h* h, hive_node_h node);

    RegStatus loadStatus = kErrorSuccess;
    std::vector<ValueEntry> entries;
    std::unordered_multimap<std::uint64_t, std::size_t> byName;
    std::size_t live = 0;
    bool dirty = false;
    // Where the last enumeration found its value, so that a walk by
    // increasing index costs one step per value.
    std::uint32_t cursorIndex = 0;
    std::size_t cursorPos = 0;
    bool cursorValid = false;

    // The first listed value whose name matches, as Windows matches names.
    ValueEntry* Find(std::u16string_view name);
    // The values behind it move down one index.
    void Remove(ValueEntry& entry);
    void Append(ValueEntry entry);
    // A value whose name cannot be read keeps its index: enumerating it
    // fails, so that a walk over the key cannot take it for the end.
    static bool Listed(const ValueEntry& entry) { return !entry.removed; }
    // The value at this enumeration index; null past the last.
    ValueEntry* At(std::uint32_t index);
};

// The value's raw bytes as the hive holds them (or will hold them).
bool ReadRaw(hive_h* h, const ValueEntry& entry, std::vector<std::uint8_t>* out);

}  // namespace klarix::hive
