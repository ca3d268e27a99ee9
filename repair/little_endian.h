// Numbers as the registry and its hive files store them: little-endian,
// whatever the host.
#pragma once

#include <cstdint>

namespace klarix {

// The 32-bit number in the four bytes at `bytes` (a REG_DWORD's data, a
// field of a hive's base block).
inline std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace klarix
