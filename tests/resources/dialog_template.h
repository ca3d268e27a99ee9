// Decodes a compiled dialog template, classic (DLGTEMPLATE) or extended
// (DLGTEMPLATEEX), into plain fields that a test can compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resource_module.h"

namespace klarix::testing {

// A template's name-or-ordinal field: a text, a number, or neither.
struct NameOrOrdinal {
    enum class Kind { kNone, kOrdinal, kText } kind = Kind::kNone;
    std::uint16_t ordinal = 0;
    std::string text;
    bool operator==(const NameOrOrdinal&) const = default;
};
NameOrOrdinal Text(std::string text);
NameOrOrdinal Ordinal(std::uint16_t ordinal);
std::string Describe(const NameOrOrdinal& field);

struct DialogControl {
    // Predefined class atoms by name ("Button", "Static"...); a class stored
    // as text keeps its text as written.
    std::string window_class;
    int id = 0;  // -1 for the classic template's 0xFFFF too
    NameOrOrdinal text;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    std::uint32_t help_id = 0;
    std::uint16_t creation_data_size = 0;
};

struct DialogTemplate {
    bool extended = false;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    std::uint32_t help_id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu;
    NameOrOrdinal window_class;
    std::string caption;
    int point_size = 0;
    int weight = 0;
    int italic = 0;
    int charset = 0;
    std::string face;
    std::vector<DialogControl> controls;
    // Set when the bytes ran out before the template did.
    bool truncated = false;
    std::size_t bytes_used = 0;
};

DialogTemplate DecodeDialog(const Bytes& bytes);

}  // namespace klarix::testing
