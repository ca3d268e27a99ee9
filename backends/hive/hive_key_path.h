// Key paths in a hive: the components of an 8-bit path as the hive stores
// names, and the walk down them from one key, which stops at a registry link.
#pragma once

#include <hivex.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "registry_access.h"

namespace klarix::hive {

class HiveFile;
class SubkeyIndex;

// The path's components, as the hive stores names.
std::vector<std::u16string> Components(std::string_view path);

// True if `base` followed by `parts` lies at or below Software\Classes.
bool IsUserClasses(const std::vector<std::u16string>& base,
                   const std::vector<std::u16string>& parts);

// Follows `path` from its component `first` on down from `node`: success,
// file not found, a registry link on the way (never followed: Windows would
// follow it to another key, so a change made here would not be the change it
// reads), or bad database.
RegStatus Descend(SubkeyIndex& children, const HiveFile& hive, hive_node_h node,
                  const std::vector<std::u16string>& path, std::size_t first, hive_node_h* out);

}  // namespace klarix::hive
