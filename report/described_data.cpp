/*
 * Turns a registry value's bytes into report text, choosing the form by type and, for a DWORD, by
 * length.
 */
#include "described_data.h"

#include <cstdio>

#include "escaped_text.h"
#include "little_endian.h"
#include "registry_access.h"

namespace klarix::report {

std::string DescribeData(std::uint32_t type, const std::vector<std::uint8_t>& data, bool quoted) {
    if (IsStringType(type))
        return quoted ? QuotedText(data.data(), data.size()) : EscapedText(data);
    // A DWORD of 3 bytes falls through to hex, so four bytes are there to decode.
    if (type == kRegDword && data.size() == 4) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x",
                      static_cast<unsigned>(LittleEndian32(data.data())));
        return text;
    }
    return HexBytes(data.data(), data.size());
}

}  // namespace klarix::report
