// How keys are named to a person and in registry files.
#pragma once

#include <string>
#include <string_view>

#include "registry_access.h"

namespace klarix::decorators {

// "HKEY_LOCAL_MACHINE" and so on; "HKEY_?" for anything else.
const char* RootName(RegKey root);

// "HKEY_LOCAL_MACHINE\Software\...".
std::string KeyName(RegKey root, std::string_view path);

}  // namespace klarix::decorators
