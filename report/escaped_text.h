// Registry data shown to a person or a script: printable ASCII as it is,
// everything else (control characters, bytes of another code page, a NUL
// inside the data) as \xHH, and the backslash doubled, so that nothing the
// worm wrote can hide in the report or break the terminal or the JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klarix::report {

// Text data: one terminating NUL at the very end is not shown. With
// `quotes`, a double quote is escaped too, for text shown between quotes.
std::string EscapedText(const std::uint8_t* data, std::size_t size, bool quotes = false);
inline std::string EscapedText(const std::vector<std::uint8_t>& data, bool quotes = false) {
    return EscapedText(data.data(), data.size(), quotes);
}

// Text data between double quotes, escaped as above with quotes escaped too.
std::string QuotedText(const std::uint8_t* data, std::size_t size);
inline std::string QuotedText(const std::string& text) {
    return QuotedText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A file name or path for a report: valid UTF-8 is kept as it is (and so is
// the backslash, a Windows path's separator), but a control character and a
// byte that is not part of valid UTF-8 are shown as \xHH, so that a name can
// neither forge a line of the report nor make a JSON document invalid. The
// result is always valid UTF-8.
std::string EscapedName(std::string_view name);

// Any data as "hex:01,02,...".
std::string HexBytes(const std::uint8_t* data, std::size_t size);

// "REG_SZ", "REG_DWORD", ... or "type 0x1234" for others.
std::string TypeName(std::uint32_t type);

}  // namespace klarix::report
