// RegistryAccess over the real Windows registry: each call forwards to the
// advapi32 function of the same name, unchanged, but for the open, which
// walks the path one key at a time so as never to follow a registry link.
#pragma once

#include "registry_access.h"

namespace klarix {

class Win32Registry : public RegistryAccess {
public:
    RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* out) override;
    RegStatus QueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) override;
    RegStatus SetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) override;
    RegStatus EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override;
    RegStatus DeleteValue(RegKey key, const char* name) override;
    RegStatus CloseKey(RegKey key) override;
};

}  // namespace klarix
