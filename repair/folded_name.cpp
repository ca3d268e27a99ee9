/*
 * Folds only A to Z, by byte value, so no locale affects which names match.
 */
#include "folded_name.h"

#include <algorithm>

namespace klarix {

namespace {

char FoldedChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string FoldedName(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldedChar);
    return folded;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    // With both ends given, names of unequal length differ and neither is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return FoldedChar(x) == FoldedChar(y); });
}

}  // namespace klarix
