// The few facts of the hive file format that more than one part of the
// offline registry relies on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klarix::hive {

// The base block; cell offsets stored in the hive count from its end.
inline constexpr std::uint64_t kFirstBin = 4096;
// "No cell" in a pointer field.
inline constexpr std::uint32_t kNoCell = 0xFFFFFFFF;
// From format 1.4 on, data longer than this is stored as big data, in
// segments of this size.
inline constexpr std::size_t kLargestPlainCell = 16344;
inline constexpr unsigned kFirstMinorWithBigData = 4;

// Cells are whole multiples of 8 bytes.
inline constexpr std::uint32_t Rounded8(std::size_t n) {
    return static_cast<std::uint32_t>((n + 7) & ~std::size_t{7});
}

}  // namespace klarix::hive
