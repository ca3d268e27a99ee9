// Text at the boundary between the 8-bit registry functions and a hive file.
//
// Hive files hold names and string data as UTF-16; the 8-bit functions see
// them in the system's ANSI code page. An offline repair has no system, so it
// converts the way an English Windows does: code page 1252, one byte per
// UTF-16 unit, '?' for a unit the code page cannot show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace klarix::hive {

char16_t WideFrom1252(unsigned char byte);
// '?' where code page 1252 has no byte for the unit (surrogates included).
unsigned char Cp1252FromWide(char16_t unit);

std::u16string WideFrom1252(std::string_view text);
std::string Cp1252FromWide(std::u16string_view text);

// String value data: UTF-16LE bytes to 8-bit bytes (an odd last byte is not
// a unit and is dropped, as the 8-bit functions drop it), and back.
std::string NarrowStringData(const std::uint8_t* data, std::size_t size);
std::string WideStringData(const std::uint8_t* data, std::size_t size);

// Names as hivex hands them over (UTF-8) and takes them back. A name that is
// not valid UTF-8 yields false.
bool WideFromUtf8(std::string_view utf8, std::u16string* wide);
std::string Utf8FromWide(std::u16string_view wide);

// Key and value names compare without regard to letter case, the way the
// registry folds the characters code page 1252 can express.
char16_t FoldedCase(char16_t unit);
bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace klarix::hive
