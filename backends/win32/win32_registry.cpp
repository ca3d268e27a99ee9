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

// A key name is at most 255 characters, two bytes each at most in the 8-bit form.
constexpr std::size_t kLargestKeyNameBytes = 2 * 255 + 1;

// Whether the key behind `key` (opened with REG_OPTION_OPEN_LINK, so the
// link itself if it is one) is a registry link: a link keeps its target in
// a value of this name. Any value of that name counts: what cannot be told
// from a link is left alone like one.
LONG CheckNotLink(HKEY key) {
    DWORD type = 0;
    DWORD size = 0;
    const LONG status =
        RegQueryValueExA(key, kSymbolicLinkValueName, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) return kErrorStoppedOnSymlink;
    return status;
}

// The next path component after `*at`, copied into `name`; false at the end.
bool NextComponent(const char** at, char* name, std::size_t capacity, bool* tooLong) {
    const char* p = *at;
    while (*p == '\\') ++p;
    if (!*p) return false;
    std::size_t length = 0;
    while (p[length] && p[length] != '\\') ++length;
    *tooLong = length >= capacity;
    if (!*tooLong) {
        for (std::size_t i = 0; i < length; ++i) name[i] = p[i];
        name[length] = '\0';
    }
    *at = p + length;
    return true;
}

// True if `path` lies at or below Software\Classes.
bool InMachineClasses(const char* path) {
    static constexpr char kClasses[] = "software\\classes";
    const char* at = path;
    for (const char* want = kClasses; *want; ++want, ++at) {
        const char c = *at >= 'A' && *at <= 'Z' ? static_cast<char>(*at - 'A' + 'a') : *at;
        if (c != *want) return false;
    }
    return *at == '\0' || *at == '\\';
}

bool MoreComponents(const char* at) {
    while (*at == '\\') ++at;
    return *at != '\0';
}

}  // namespace

// One component at a time, each opened as itself with REG_OPTION_OPEN_LINK
// and looked at before the next is opened below it: a link anywhere on the
// way stops the open, so that no write lands where a link points.
RegStatus Win32Registry::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                 RegKey* out) {
    const char* at = subkey ? subkey : "";
    // The key itself (nothing below the root), or a call the API refuses
    // whatever the path: answered by the API as it stands.
    if (!out || *at == '\\' || !MoreComponents(at)) {
        HKEY opened = nullptr;
        const LONG status = RegOpenKeyExA(ToHkey(root), subkey, 0, access, out ? &opened : nullptr);
        if (out) *out = reinterpret_cast<RegKey>(opened);
        return status;
    }
    *out = 0;
    // The machine's classes are one key for both views (Windows 7 and
    // later), but a 32-bit process's open of Software\Classes, taken one key
    // at a time, is sent into Software\Wow6432Node\Classes, a link the system
    // keeps there. The 64-bit view reaches the same keys with no link on the
    // way; 32-bit Windows ignores the flag.
    if (root == kHkeyLocalMachine && !(access & (KEY_WOW64_64KEY | KEY_WOW64_32KEY)) &&
        InMachineClasses(at)) {
        access |= KEY_WOW64_64KEY;
    }
    const REGSAM view = access & (KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    HKEY parent = ToHkey(root);
    HKEY owned = nullptr;  // the open key on the way, once there is one
    char name[kLargestKeyNameBytes];
    bool tooLong = false;
    LONG status = ERROR_SUCCESS;
    while (NextComponent(&at, name, sizeof name, &tooLong)) {
        if (tooLong) {
            status = ERROR_INVALID_PARAMETER;
            break;
        }
        const bool last = !MoreComponents(at);
        HKEY next = nullptr;
        status = RegOpenKeyExA(parent, name, REG_OPTION_OPEN_LINK,
                               last ? access : KEY_QUERY_VALUE | view, &next);
        if (status != ERROR_SUCCESS) break;
        if (!last || (access & KEY_QUERY_VALUE)) {
            status = CheckNotLink(next);
        } else {
            // The caller's rights do not include reading: look through a
            // second handle that does.
            HKEY probe = nullptr;
            status =
                RegOpenKeyExA(parent, name, REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | view, &probe);
            if (status == ERROR_SUCCESS) {
                status = CheckNotLink(probe);
                RegCloseKey(probe);
            }
        }
        if (owned) RegCloseKey(owned);
        owned = next;
        parent = next;
        if (status != ERROR_SUCCESS) break;
    }
    if (status != ERROR_SUCCESS) {
        if (owned) RegCloseKey(owned);
        return status;
    }
    *out = reinterpret_cast<RegKey>(owned);
    return ERROR_SUCCESS;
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
