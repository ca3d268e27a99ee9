/*
 * Treats data as text ending at its first NUL or, lacking one, at `size`, so unterminated data is
 * not read past its end.
 */
#include "registry_text.h"

#include <algorithm>
#include <cstring>

namespace klarix {

std::size_t BoundedTextLength(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const void* nul = std::memchr(data, 0, size);
    return nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
}

bool BoundedTextEquals(const std::uint8_t* data, std::size_t size, const char* expected) {
    const std::size_t length = BoundedTextLength(data, size);
    // Equal lengths keep memcmp within both; the five bytes `abc\0x` equal `abc`.
    return length == std::strlen(expected) && std::memcmp(data, expected, length) == 0;
}

bool BoundedTextContains(const std::uint8_t* data, std::size_t size, const char* needle) {
    const std::uint8_t* end = data + BoundedTextLength(data, size);
    const auto* first = reinterpret_cast<const std::uint8_t*>(needle);
    const std::uint8_t* last = first + std::strlen(needle);
    // An empty needle matches at `data`, which counts as found only if the text is not empty.
    return std::search(data, end, first, last) != end;
}

}  // namespace klarix
