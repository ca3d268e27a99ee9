// Reading values through the offline registry: one by name, or by index as
// an enumeration walks them, handed out as the 8-bit functions hand them out.
#include <string_view>
#include <vector>

#include "code_page_1252.h"
#include "hive_changes.h"
#include "hive_registry.h"
#include "value_hand_out.h"

namespace klarix::hive {

namespace {

// The data the 8-bit functions hand out for these raw bytes.
std::vector<std::uint8_t> Narrowed(std::uint32_t type, std::vector<std::uint8_t> raw) {
    if (!IsStringType(type)) return raw;
    const std::string narrow = NarrowStringData(raw.data(), raw.size());
    return std::vector<std::uint8_t>(narrow.begin(), narrow.end());
}

}  // namespace

NodeValues* HiveRegistry::Values(const Key& key, RegStatus* status) {
    return values_.Values(*key.hive, key.node, status);
}

RegStatus HiveRegistry::QueryValue(RegKey handle, const char* name, std::uint32_t* type,
                                   std::uint8_t* data, std::uint32_t* size) {
    Key key;
    std::uint32_t access = 0;
    RegStatus status = Resolve(handle, &key, &access);
    if (status != kErrorSuccess) return status;
    if (!(access & kKeyQueryValue)) return kErrorAccessDenied;
    if (data && !size) return kErrorInvalidParameter;
    if (key.space == Space::Machine) return kErrorFileNotFound;
    NodeValues* values = Values(key, &status);
    if (!values) return status;
    const ValueEntry* entry = Addressed(handle, *values, name);
    if (!entry) return kErrorFileNotFound;
    std::vector<std::uint8_t> raw;
    if (!ReadRaw(key.hive->Handle(), *entry, &raw)) return kErrorBadDb;
    const std::vector<std::uint8_t> value = Narrowed(entry->type, std::move(raw));

    if (type) *type = entry->type;
    return HandOutData(entry->type, value.data(), static_cast<std::uint32_t>(value.size()), data,
                       size);
}

RegStatus HiveRegistry::EnumValue(RegKey handle, std::uint32_t index, char* name,
                                  std::uint32_t* nameChars, std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* dataSize) {
    Key key;
    std::uint32_t access = 0;
    RegStatus status = Resolve(handle, &key, &access);
    if (status != kErrorSuccess) return status;
    if (!(access & kKeyQueryValue)) return kErrorAccessDenied;
    if (data && !dataSize) return kErrorInvalidParameter;
    if (key.space == Space::Machine) return kErrorNoMoreItems;
    NodeValues* values = Values(key, &status);
    if (!values) return status;
    const ValueEntry* entry = values->At(index);
    if (!entry) return kErrorNoMoreItems;
    if (!entry->readable) return kErrorBadDb;
    std::vector<std::uint8_t> raw;
    if (!ReadRaw(key.hive->Handle(), *entry, &raw)) return kErrorBadDb;
    const std::vector<std::uint8_t> value = Narrowed(entry->type, std::move(raw));

    // Data first, then the name, in the order Wine fills them; a name that
    // does not fit is only looked at when the data did.
    if (type) *type = entry->type;
    status = HandOutData(entry->type, value.data(), static_cast<std::uint32_t>(value.size()), data,
                         dataSize);
    if (name && nameChars && status == kErrorSuccess) {
        std::string narrow = Cp1252FromWide(entry->name);
        status = HandOutName(narrow, name, nameChars);
        if (status == kErrorSuccess) {
            handles_.NoteEnumerated(
                handle, {values, static_cast<std::size_t>(entry - values->entries.data()),
                         std::move(narrow)});
        }
    }
    return status;
}

// In the hive a name is UTF-16, and several names can share one 8-bit form
// (a character outside the code page comes out as '?', and a crafted hive can
// hold names that differ only in case). The value just enumerated is
// addressed by the name it was handed out under, so that a walk that judges
// a value and then deletes it by that name deletes that very value.
ValueEntry* HiveRegistry::Addressed(RegKey handle, NodeValues& values, const char* name) {
    const std::string_view wanted = name ? name : "";
    const HandleTable::Enumerated* last = handles_.LastEnumerated(handle);
    if (last && last->values == &values && last->pos < values.entries.size() &&
        last->name == wanted) {
        ValueEntry& entry = values.entries[last->pos];
        if (NodeValues::Listed(entry)) return &entry;
    }
    return values.Find(WideFrom1252(wanted));
}

}  // namespace klarix::hive
