#include "win32_registry.h"

#include <windows.h>

namespace klarix {

namespace {

static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

// The roots are Windows' predefined handles; anything else is a handle that
// RegOpenKeyExA returned.
HKEY ToHkey(RegKey key) {
    switch (key) {
        case kHkeyClassesRoot: return HKEY_CLASSES_ROOT;
        case kHkeyCurrentUser: return HKEY_CURRENT_USER;
        case kHkeyLocalMachine: return HKEY_LOCAL_MACHINE;
        case kHkeyUsers: return HKEY_USERS;
        default: return reinterpret_cast<HKEY>(key);
    }
}

DWORD* AsDword(std::uint32_t* p) {
    return reinterpret_cast<DWORD*>(p);
}

}  // namespace

RegStatus Win32Registry::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                 RegKey* out) {
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExA(ToHkey(root), subkey, 0, access, out ? &opened : nullptr);
    if (out) *out = reinterpret_cast<RegKey>(opened);
    return status;
}

RegStatus Win32Registry::QueryValue(RegKey key, const char* name, std::uint32_t* type,
                                    std::uint8_t* data, std::uint32_t* size) {
    return RegQueryValueExA(ToHkey(key), name, nullptr, AsDword(type), data, AsDword(size));
}

RegStatus Win32Registry::SetValue(RegKey key, const char* name, std::uint32_t type,
                                  const std::uint8_t* data, std::uint32_t size) {
    return RegSetValueExA(ToHkey(key), name, 0, type, data, size);
}

RegStatus Win32Registry::EnumValue(RegKey key, std::uint32_t index, char* name,
                                   std::uint32_t* nameChars, std::uint32_t* type,
                                   std::uint8_t* data, std::uint32_t* dataSize) {
    return RegEnumValueA(ToHkey(key), index, name, AsDword(nameChars), nullptr, AsDword(type), data,
                         AsDword(dataSize));
}

RegStatus Win32Registry::DeleteValue(RegKey key, const char* name) {
    return RegDeleteValueA(ToHkey(key), name);
}

RegStatus Win32Registry::CloseKey(RegKey key) {
    return RegCloseKey(ToHkey(key));
}

}  // namespace klarix
