// What hivex hands over, taken into the registry's terms: memory it
// allocated, names (UTF-8 with any NUL a name holds kept) and value types.
#pragma once

#include <hivex.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace klarix::hive {

struct HivexFreed {
    void operator()(void* p) const { std::free(p); }
};
// Memory hivex allocated for the caller.
template <typename T>
using HivexOwned = std::unique_ptr<T, HivexFreed>;

// A key's or a value's name; false if hivex cannot read it or it is not
// valid UTF-8 (the length hivex reports counts past a NUL, the terminator
// does not).
bool KeyName(hive_h* h, hive_node_h node, std::u16string* name);
bool ValueName(hive_h* h, hive_value_h value, std::u16string* name);

// hive_type is a C enumeration; the registry's types are any 32-bit number,
// so they are moved in and out of it as bytes, never as enumerators.
std::uint32_t TypeNumber(const hive_type& type);

}  // namespace klarix::hive
