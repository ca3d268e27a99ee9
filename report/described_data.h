// A value's data as both reports show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klarix::report {

// Escaped text for string types (between quotes, with quotes escaped, if
// `quoted`), a number for a four-byte REG_DWORD, hex bytes otherwise.
std::string DescribeData(std::uint32_t type, const std::vector<std::uint8_t>& data, bool quoted);

}  // namespace klarix::report
