// Registry names match without regard to the case of ASCII letters, as the
// 8-bit functions compare them; so do the file names of an installation
// looked up from Linux.
#pragma once

#include <string>
#include <string_view>

namespace klarix {

// ASCII letters in lower case, every other byte as it is.
std::string FoldedName(std::string_view name);

// True if `a` and `b` are the same name in any ASCII letter case.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace klarix
