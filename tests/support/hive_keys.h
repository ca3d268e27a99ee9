// Keys created in hive files, for fixtures and tests. The repair never
// creates a key, so the hive registry has no call for it: the keys are added
// to the hives through hivex and the registry told to read subkeys afresh.
#pragma once

#include <string>
#include <string_view>

#include "hive_registry.h"

namespace klarix::testing {

// Creates root\path and the keys above it in the hive `registry` reads that
// root from, as it maps the roots: HKLM\Software to the SOFTWARE hive, HKCU
// to the profile's NTUSER.DAT, HKCR to its UsrClass.dat or, without one, to
// SOFTWARE's Classes key.
RegStatus CreateHiveKey(hive::HiveRegistry& registry, const hive::HiveSet& hives, RegKey root,
                        const char* path);

// Makes the existing key `path` (below the root of the hive file at
// `hivePath`) a registry link as Windows stores one: the key record's link
// flag, and its target in a SymbolicLinkValue value of type REG_LINK. The
// file is changed in place; false if the key is not there or hivex fails.
bool MakeHiveLink(const std::string& hivePath, std::string_view path, std::string_view target);

}  // namespace klarix::testing
