// How the 8-bit query and enumeration functions hand a value's data and name
// to the caller, with Wine's behaviour as the reference. Shared by the
// registries that stand in for the real one, so that they cannot drift apart.
#pragma once

#include <cstdint>
#include <string_view>

#include "registry_access.h"

namespace klarix {

// Data of `length` bytes into `data` with capacity `*size`: too long is
// ERROR_MORE_DATA with the buffer untouched; an empty value writes nothing;
// string data that does not end in a NUL gets one after it where the buffer
// has room (not counted). `*size` becomes the data's length in every case,
// and without a buffer only the length is reported.
RegStatus HandOutData(std::uint32_t type, const std::uint8_t* value, std::uint32_t length,
                      std::uint8_t* data, std::uint32_t* size);

// A value's name into `name` with capacity `*chars` (terminator included): too
// long is ERROR_MORE_DATA with as much as fits written, terminated, and the
// count left as it was; otherwise `*chars` becomes the name's length.
RegStatus HandOutName(std::string_view value, char* name, std::uint32_t* chars);

// The byte count the 8-bit set function stores for `size` bytes of `data`:
// a terminator the caller forgot to count is counted, as Windows does.
inline std::uint32_t CountedSize(std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
    return size && IsStringType(type) && data[size - 1] != 0 && data[size] == 0 ? size + 1 : size;
}

}  // namespace klarix
