// Numbers as the registry and its hive files store them: little-endian,
// whatever the host. The one place that reads and writes them byte by byte.
#pragma once

#include <cstdint>

namespace klarix {

// The 16-bit number in the two bytes at `bytes`.
inline std::uint16_t LittleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The 32-bit number in the four bytes at `bytes` (a REG_DWORD's data, a
// field of a hive's base block).
inline std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::uint64_t LittleEndian64(const std::uint8_t* bytes) {
    return static_cast<std::uint64_t>(LittleEndian32(bytes)) |
           static_cast<std::uint64_t>(LittleEndian32(bytes + 4)) << 32;
}

inline void PutLittleEndian16(std::uint8_t* bytes, std::uint16_t v) {
    bytes[0] = static_cast<std::uint8_t>(v);
    bytes[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutLittleEndian32(std::uint8_t* bytes, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void PutLittleEndian64(std::uint8_t* bytes, std::uint64_t v) {
    PutLittleEndian32(bytes, static_cast<std::uint32_t>(v));
    PutLittleEndian32(bytes + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace klarix
