/*
 * Keeps open keys and their last enumerations in two maps under one handle, handed out as 0x1000,
 * 0x1004 and so on.
 */
#include "hive_handles.h"

#include <utility>

namespace klarix::hive {

RegKey HandleTable::Add(HiveKey key, std::uint32_t access) {
    const RegKey handle = next_;
    next_ += 4;
    // std::map entries do not move, so a pointer from Find survives later Adds and ends with that
    // handle's Close.
    handles_.emplace(handle, Open{std::move(key), access});
    return handle;
}

const HandleTable::Open* HandleTable::Find(RegKey handle) const {
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

bool HandleTable::Close(RegKey handle) {
    enumerated_.erase(handle);
    return handles_.erase(handle) != 0;
}

void HandleTable::NoteEnumerated(RegKey handle, Enumerated enumerated) {
    enumerated_[handle] = std::move(enumerated);
}

const HandleTable::Enumerated* HandleTable::LastEnumerated(RegKey handle) const {
    const auto it = enumerated_.find(handle);
    return it == enumerated_.end() ? nullptr : &it->second;
}

}  // namespace klarix::hive
