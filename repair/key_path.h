// Key paths as the registry functions take them: names separated by
// backslashes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klarix {

// The path's components; empty ones (doubled or trailing separators) are
// dropped, as the registry drops them.
std::vector<std::string_view> KeyPathComponents(std::string_view path);

// `parent`'s components followed by `subkey`'s, joined by single backslashes.
std::string JoinedKeyPath(std::string_view parent, std::string_view subkey);

}  // namespace klarix
