// Text between UTF-16, Windows' own form of every name, and UTF-8, the form
// the report and the rest of the program keep it in. Written out here rather
// than left to the system: Windows XP's conversion has no way to refuse a
// lone surrogate, and would silently turn a name into another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace klarix::decorators {

// The length of the valid UTF-8 sequence of two to four bytes at `at`, or 0
// if none starts there: no overlong form, no surrogate, nothing past
// U+10FFFF. `*decoded` is its code point.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t* decoded);

// False, with `out` empty, if `text` holds a surrogate that is not half of
// a pair: no UTF-8 text stands for it.
bool Utf8FromUtf16(std::u16string_view text, std::string* out);

// `text` must be valid UTF-8 (every text the program holds is); a byte that
// is not part of a valid sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

}  // namespace klarix::decorators
