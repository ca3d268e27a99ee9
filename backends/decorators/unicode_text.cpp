/*
 * Converts text in one pass per direction, one code point at a time. Utf8Sequence decides what
 * counts as a multi-byte sequence, and Utf16FromUtf8 relies on it. Bad input is met differently: a
 * lone surrogate makes Utf8FromUtf16 give up the whole text, while a bad UTF-8 byte is replaced
 * and the conversion goes on.
 */
#include "unicode_text.h"

namespace klarix::decorators {

// `at` must lie inside the text. An ASCII byte gives 0 as well, so callers handle those first.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t* decoded) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t point = 0;
    // C0 and C1 could only begin overlong forms; leaving them out here is why the check below
    // needs no case for two bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = point << 6 | (byte(at + i) & 0x3Fu);
    }
    // E0 80 80 decodes to 0 and is overlong; F4 90 80 80 decodes to 0x110000 and is past the end.
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    if (overlong || surrogate || point > 0x10FFFF) return 0;
    *decoded = point;
    return length;
}

bool Utf8FromUtf16(std::u16string_view text, std::string* out) {
    out->clear();
    out->reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t point = text[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; `++i` uses up the second half.
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00u);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            out->clear();
            return false;
        }
        if (point < 0x80) {
            *out += static_cast<char>(point);
        } else if (point < 0x800) {
            *out += static_cast<char>(0xC0 | point >> 6);
            *out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            *out += static_cast<char>(0xE0 | point >> 12);
            *out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | point >> 18);
            *out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return true;
}

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        std::uint32_t point = byte;
        std::size_t length = 1;
        if (byte >= 0x80) {
            length = Utf8Sequence(text, i, &point);
            // Only one byte is skipped, so a valid sequence right behind a bad byte is still
            // found.
            if (length == 0) {
                point = 0xFFFD;
                length = 1;
            }
        }
        if (point >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(point);
        }
        i += length;
    }
    return out;
}

}  // namespace klarix::decorators
