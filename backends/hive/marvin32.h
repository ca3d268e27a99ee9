// The 64-bit Marvin32 hash, with which a registry log entry guards its
// header and its pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klarix::hive {

// The seed of both hashes of a log entry: its low 32 bits start the state.
inline constexpr std::uint64_t kLogEntrySeed = 0x82EF4D887A4E55C5ull;

std::uint64_t Marvin32(const std::uint8_t* data, std::size_t size, std::uint64_t seed);

}  // namespace klarix::hive
