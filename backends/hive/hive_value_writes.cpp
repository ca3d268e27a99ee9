// Changing values through the offline registry: the change is kept in memory
// and made in the hive's cells when the hive is saved (ApplyChanges).
#include <vector>

#include "code_page_1252.h"
#include "hive_changes.h"
#include "hive_registry.h"
#include "regf_layout.h"
#include "value_hand_out.h"

namespace klarix::hive {

namespace {

// From hive format 1.4 on, data longer than 16,344 bytes is stored as big
// data, in at most 65,535 segments; before, in one cell, which hivex reads up
// to this size.
constexpr std::size_t kLargestBigData = 65535ull * kLargestPlainCell;
constexpr std::size_t kLargestHivexCell = 1000000 - 8;

// The most data one value can hold in `hive`.
std::size_t LargestStorableData(const HiveFile& hive) {
    return hive.MinorVersion() >= kFirstMinorWithBigData ? kLargestBigData : kLargestHivexCell;
}

}  // namespace

// A change is made to the key's cells in place. A hive opened for repair
// has passed the check of its whole structure, every key and value record
// in it included; the editor checks each record again before it changes
// anything, and a hive one of whose edits it refuses is not written at all.
RegStatus HiveRegistry::CheckEditable(const Key& key) {
    return key.hive->StructureFinding().empty() ? kErrorSuccess : kErrorBadDb;
}

RegStatus HiveRegistry::SetValue(RegKey handle, const char* name, std::uint32_t type,
                                 const std::uint8_t* data, std::uint32_t size) {
    Key key;
    std::uint32_t access = 0;
    RegStatus status = Resolve(handle, &key, &access);
    if (status != kErrorSuccess) return status;
    if (!(access & kKeySetValue)) return kErrorAccessDenied;
    if (!data && size) return kErrorNoAccess;
    if (key.space == Space::Machine || !key.hive->Writable()) return kErrorAccessDenied;
    // The 8-bit function counts a terminator the caller forgot, as Windows does.
    size = CountedSize(type, data, size);

    std::vector<std::uint8_t> raw;
    if (IsStringType(type)) {
        const std::string wide = WideStringData(data, size);
        raw.assign(wide.begin(), wide.end());
    } else if (size) {
        raw.assign(data, data + size);
    }
    const std::size_t largest = LargestStorableData(*key.hive);
    if (raw.size() > largest) return kErrorNotSupported;

    NodeValues* values = Values(key, &status);
    if (!values) return status;
    const std::u16string valueName = WideFrom1252(name ? name : "");
    ValueEntry* existing = values->Find(valueName);
    status = CheckEditable(key);
    if (status != kErrorSuccess) return status;
    if (existing) {
        existing->type = type;
        existing->data = std::move(raw);
        existing->changed = true;
    } else {
        ValueEntry entry;
        entry.name = valueName;
        entry.type = type;
        entry.data = std::move(raw);
        entry.changed = true;
        values->Append(std::move(entry));
    }
    values->dirty = true;
    return kErrorSuccess;
}

RegStatus HiveRegistry::DeleteValue(RegKey handle, const char* name) {
    Key key;
    std::uint32_t access = 0;
    RegStatus status = Resolve(handle, &key, &access);
    if (status != kErrorSuccess) return status;
    if (!(access & kKeySetValue)) return kErrorAccessDenied;
    if (key.space == Space::Machine) return kErrorFileNotFound;
    if (!key.hive->Writable()) return kErrorAccessDenied;
    NodeValues* values = Values(key, &status);
    if (!values) return status;
    ValueEntry* entry = Addressed(handle, *values, name);
    if (!entry) return kErrorFileNotFound;
    status = CheckEditable(key);
    if (status != kErrorSuccess) return status;
    values->Remove(*entry);  // the values behind it move down one index
    values->dirty = true;
    return kErrorSuccess;
}

}  // namespace klarix::hive
