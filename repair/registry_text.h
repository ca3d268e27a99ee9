// Registry string data need not end in a NUL, and the bytes past the data
// returned are not the value's. These helpers look only at [data, data+size),
// stopping at the first NUL inside it, as the 8-bit API's callers read text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klarix {

// Length of the text in the first `size` bytes: up to the first NUL, or all of them.
std::size_t BoundedTextLength(const std::uint8_t* data, std::size_t size);

// True if the text in the first `size` bytes equals `expected` exactly.
bool BoundedTextEquals(const std::uint8_t* data, std::size_t size, const char* expected);

// True if the text in the first `size` bytes contains `needle` (case-sensitive).
bool BoundedTextContains(const std::uint8_t* data, std::size_t size, const char* needle);

}  // namespace klarix
