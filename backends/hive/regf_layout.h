// The facts of the hive file format that more than one part of the offline
// registry relies on: where the base block keeps its fields, the fields of
// the records in the cells, and the base block's checksum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "little_endian.h"

namespace klarix::hive {

// --- The base block: the file's first 4096 bytes. Cell offsets stored in
// the hive count from its end. ---
inline constexpr std::uint64_t kFirstBin = 4096;
inline constexpr std::uint64_t kBasePrimarySequence = 0x04;
inline constexpr std::uint64_t kBaseSecondarySequence = 0x08;
inline constexpr std::uint64_t kBaseTimestamp = 0x0C;
inline constexpr std::uint64_t kBaseMinorVersion = 0x18;
inline constexpr std::uint64_t kBaseFileType = 0x1C;  // 0 a primary file, 1 or 6 a log
inline constexpr std::uint64_t kBaseRootCell = 0x24;
inline constexpr std::uint64_t kBaseBinsSize = 0x28;
inline constexpr std::uint64_t kBaseFlags = 0x90;
inline constexpr std::uint64_t kBaseChecksum = 0x1FC;  // over the 508 bytes before it

// --- Bins and cells. ---
inline constexpr std::uint64_t kBinHeader = 32;
inline constexpr std::uint64_t kBinOffset = 0x04;  // the bin's own offset from kFirstBin
inline constexpr std::uint64_t kBinSize = 0x08;
inline constexpr std::uint64_t kBinGranularity = 4096;
// "No cell" in a pointer field.
inline constexpr std::uint32_t kNoCell = 0xFFFFFFFF;
// From format 1.4 on, data longer than this is stored as big data, in
// segments of this size.
inline constexpr std::size_t kLargestPlainCell = 16344;
inline constexpr unsigned kFirstMinorWithBigData = 4;

// Fields of the key (nk), value (vk), big-data (db) and security (sk)
// records, from the start of the cell's data (4 bytes after its size field).
inline constexpr std::uint64_t kNkTime = 0x04, kNkSubkeyCount = 0x14, kNkSubkeyList = 0x1C,
                               kNkValueCount = 0x24, kNkValueList = 0x28, kNkSecurity = 0x2C,
                               kNkClass = 0x30, kNkLongestName = 0x3C, kNkLongestData = 0x40,
                               kNkNameLength = 0x48, kNkClassLength = 0x4A, kNkFixed = 0x4C;
inline constexpr std::uint64_t kVkNameLength = 0x02, kVkDataSize = 0x04, kVkData = 0x08,
                               kVkType = 0x0C, kVkFlags = 0x10, kVkName = 0x14;
inline constexpr std::uint16_t kVkCompressedName = 0x0001;
// A data size with this bit set holds up to 4 bytes in the data field itself.
inline constexpr std::uint32_t kResidentData = 0x80000000;
inline constexpr std::uint64_t kDbCount = 0x02, kDbList = 0x04, kDbFixed = 0x08;
inline constexpr std::uint64_t kSkReferences = 0x0C, kSkFixed = 0x14;

// Cells are whole multiples of 8 bytes.
inline constexpr std::uint32_t Rounded8(std::size_t n) {
    return static_cast<std::uint32_t>((n + 7) & ~std::size_t{7});
}

// The checksum of a base block as Windows computes it: the XOR of its first
// 127 32-bit words, never 0 nor all ones.
inline std::uint32_t BaseBlockChecksum(const std::uint8_t* base) {
    std::uint32_t sum = 0;
    for (std::uint64_t at = 0; at < kBaseChecksum; at += 4) sum ^= LittleEndian32(base + at);
    if (sum == 0xFFFFFFFF) sum = 0xFFFFFFFE;
    if (sum == 0) sum = 1;
    return sum;
}

}  // namespace klarix::hive
