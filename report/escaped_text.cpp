/*
 * Turns raw registry bytes and file names into text that a report can print. Value data goes
 * through EscapedText, which judges each byte on its own and puts out only printable ASCII, while
 * names go through EscapedName, which lets whole UTF-8 sequences pass. Both fall back on the
 * two-digit form of AppendHex, which HexBytes uses as well. The functions share no state, and
 * lengths come from the caller, so a NUL never ends the input early.
 */
#include "escaped_text.h"

#include "registry_access.h"
#include "unicode_text.h"

namespace klarix::report {

using decorators::Utf8Sequence;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, std::uint8_t byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
}

}  // namespace

std::string EscapedText(const std::uint8_t* data, std::size_t size, bool quotes) {
    // Just one NUL is dropped: the bytes 61 00 00 give a\x00. The size is tested first, so empty
    // data is never read.
    if (size > 0 && data[size - 1] == 0) --size;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (byte == '\\' || (quotes && byte == '"')) {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
        } else {
            out += "\\x";
            AppendHex(out, byte);
        }
    }
    return out;
}

std::string QuotedText(const std::uint8_t* data, std::size_t size) {
    return "\"" + EscapedText(data, size, true) + "\"";
}

std::string EscapedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<std::uint8_t>(name[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
        } else if (std::uint32_t point = 0;
                   const std::size_t length = byte >= 0x80 ? Utf8Sequence(name, i, &point) : 0) {
            // The C1 controls and the line and paragraph separators break
            // lines too: their bytes are shown escaped.
            const bool breaks = point < 0xA0 || point == 0x2028 || point == 0x2029;
            // The whole sequence is kept or escaped as one: U+0085 (C2 85) becomes \xc2\x85, while
            // U+00E9 (C3 A9) passes unchanged.
            for (std::size_t k = 0; k < length; ++k) {
                if (breaks) {
                    out += "\\x";
                    AppendHex(out, static_cast<std::uint8_t>(name[i + k]));
                } else {
                    out += name[i + k];
                }
            }
            i += length;
        } else {
            // Reached by ASCII controls, DEL and a byte where Utf8Sequence gave length 0. Only
            // that byte is consumed, so decoding resumes at the very next one.
            out += "\\x";
            AppendHex(out, byte);
            ++i;
        }
    }
    return out;
}

std::string HexBytes(const std::uint8_t* data, std::size_t size) {
    std::string out = "hex:";
    for (std::size_t i = 0; i < size; ++i) {
        if (i) out += ',';
        AppendHex(out, data[i]);
    }
    return out;
}

std::string TypeName(std::uint32_t type) {
    switch (type) {
        case kRegNone: return "REG_NONE";
        case kRegSz: return "REG_SZ";
        case kRegExpandSz: return "REG_EXPAND_SZ";
        case kRegBinary: return "REG_BINARY";
        case kRegDword: return "REG_DWORD";
        case 5: return "REG_DWORD_BIG_ENDIAN";
        case 6: return "REG_LINK";
        case kRegMultiSz: return "REG_MULTI_SZ";
        case 11: return "REG_QWORD";
        default: break;
    }
    std::string out = "type 0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned digit = (type >> shift) & 0xF;
        // Leading zeros are skipped but inner ones kept: 0x10002 gives "type 0x10002". The test
        // for shift 0 guarantees at least one digit.
        if (digit || started || shift == 0) {
            out += kHexDigits[digit];
            started = true;
        }
    }
    return out;
}

}  // namespace klarix::report
