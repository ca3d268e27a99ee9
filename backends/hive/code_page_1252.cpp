/*
 * Converts text between code page 1252, UTF-16 and UTF-8, and compares names without regard to
 * case. Two single-character functions hold the code page mapping, and the string and raw-data
 * forms run each character through them. The UTF-8 pair works on whole code points, joining and
 * splitting surrogate pairs on the way. Nothing is kept between calls, so they can be made in any
 * order.
 */
#include "code_page_1252.h"

#include <array>

namespace klarix::hive {

namespace {

// 0x80-0x9F, where code page 1252 differs from ISO 8859-1. The five bytes
// the code page leaves undefined map to the C1 control of the same number,
// as Windows maps them, so that they survive a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char16_t WideFrom1252(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
    return byte;
}

// Units outside the table's range keep their number; the rest are searched for in the table, and
// the index gives the byte: 0x2122 sits at index 25, so it becomes 0x99.
unsigned char Cp1252FromWide(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<unsigned char>(unit);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == unit) return static_cast<unsigned char>(0x80 + i);
    }
    // The conversion loses text here: a unit the code page lacks becomes a question mark, and a
    // surrogate pair becomes two.
    return '?';
}

std::u16string WideFrom1252(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) wide.push_back(WideFrom1252(static_cast<unsigned char>(c)));
    return wide;
}

std::string Cp1252FromWide(std::u16string_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t unit : text) narrow.push_back(static_cast<char>(Cp1252FromWide(unit)));
    return narrow;
}

// Reads the data as little-endian UTF-16. An odd last byte is dropped, and a zero terminator comes
// through as one zero byte.
std::string NarrowStringData(const std::uint8_t* data, std::size_t size) {
    std::string narrow;
    narrow.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        narrow.push_back(static_cast<char>(Cp1252FromWide(unit)));
    }
    return narrow;
}

// The reverse of NarrowStringData: each byte yields two, low byte first, so 0x80 becomes AC 20.
std::string WideStringData(const std::uint8_t* data, std::size_t size) {
    std::string wide;
    wide.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t unit = WideFrom1252(data[i]);
        wide.push_back(static_cast<char>(unit & 0xFF));
        wide.push_back(static_cast<char>(unit >> 8));
    }
    return wide;
}

// On false, *wide still holds what was decoded before the bad sequence, so callers must look at
// the result first.
bool WideFromUtf8(std::string_view utf8, std::u16string* wide) {
    wide->clear();
    wide->reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t point = 0;
        std::size_t extra = 0;
        if (lead < 0x80) {
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            point = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            point = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            point = lead & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte; a sequence cut off by the end of the
        // text is refused before the loop below could read past it.
        if (extra > 0 && i + extra >= utf8.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        i += extra + 1;
        // Four-byte sequences have room for 21 bits, more than a surrogate pair can express.
        if (point > 0x10FFFF) return false;
        if (point >= 0x10000) {
            // What is left fits in 20 bits, ten for each surrogate: 0x1F600 leaves 0xF600, which
            // gives D83D DE00.
            point -= 0x10000;
            wide->push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            wide->push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            wide->push_back(static_cast<char16_t>(point));
        }
    }
    return true;
}

std::string Utf8FromWide(std::u16string_view wide) {
    std::string utf8;
    utf8.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t point = wide[i];
        // A surrogate without its partner is not joined; it takes the three-byte form below, which
        // WideFromUtf8 turns back into the same unit.
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            // The low surrogate has been used up and must not be encoded again.
            ++i;
        }
        if (point < 0x80) {
            utf8.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (point >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | (point >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | (point >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return utf8;
}

// Folds to upper case, always one unit to one unit. Units without a case here, such as 0x00DF,
// come back unchanged.
char16_t FoldedCase(char16_t unit) {
    if (unit >= u'a' && unit <= u'z') return static_cast<char16_t>(unit - 0x20);
    // Latin-1 letters, but the division sign.
    if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return static_cast<char16_t>(unit - 0x20);
    switch (unit) {
        case 0x00FF: return 0x0178;  // y with diaeresis
        case 0x0153: return 0x0152;  // oe
        case 0x0161: return 0x0160;  // s with caron
        case 0x017E: return 0x017D;  // z with caron
        default: return unit;
    }
}

// Lengths can be compared first because folding never changes the number of units.
bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldedCase(a[i]) != FoldedCase(b[i])) return false;
    }
    return true;
}

}  // namespace klarix::hive
