/*
 * Adds the input to a 64-bit state held as two halves, one little-endian word at a time, mixing
 * after each; the padded tail is mixed twice before the halves are joined.
 */
#include "marvin32.h"

#include "little_endian.h"

namespace klarix::hive {

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined.
std::uint32_t RotateLeft(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void Mix(std::uint32_t& low, std::uint32_t& high) {
    high ^= low;
    low = RotateLeft(low, 20);
    low += high;
    high = RotateLeft(high, 9);
    high ^= low;
    low = RotateLeft(low, 27);
    low += high;
    high = RotateLeft(high, 19);
}

}  // namespace

std::uint64_t Marvin32(const std::uint8_t* data, std::size_t size, std::uint64_t seed) {
    std::uint32_t low = static_cast<std::uint32_t>(seed);
    std::uint32_t high = static_cast<std::uint32_t>(seed >> 32);
    std::size_t at = 0;
    for (; at + 4 <= size; at += 4) {
        low += LittleEndian32(data + at);
        Mix(low, high);
    }
    // The last 0 to 3 bytes, closed by a 0x80 byte after them.
    std::uint32_t tail = 0x80u << (8 * (size - at));
    // With 0x11 and 0x22 left over, the tail starts as 0x800000 and ends as 0x802211.
    for (std::size_t i = 0; at + i < size; ++i)
        tail |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    low += tail;
    Mix(low, high);
    Mix(low, high);
    return static_cast<std::uint64_t>(high) << 32 | low;
}

}  // namespace klarix::hive
