// The six registry operations the repair uses, in their 8-bit forms.
//
// The repair logic is written against this interface only, so that it runs
// unchanged on the real Windows registry and on the in-memory registry used
// where Windows is not available. It deliberately mirrors the Win32 calls
// (same arguments, same status codes) instead of abstracting them: the
// repair's behaviour is defined in terms of exactly these calls.
#pragma once

#include <cstdint>

namespace klarix {

// A key handle: a root constant or a handle returned by a successful open.
using RegKey = std::uintptr_t;

// Win32 LONG status: 0 is success, anything else a failure.
using RegStatus = std::int32_t;

// Roots, with their Win32 values.
inline constexpr RegKey kHkeyClassesRoot = 0x80000000u;
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002u;
inline constexpr RegKey kHkeyUsers = 0x80000003u;

// Access rights.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateLink = 0x0020;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;
// Which view of the registry a 32-bit process on 64-bit Windows opens a key
// in; without either, its own (32-bit) view. Elsewhere both are ignored.
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;

// The value that holds a registry link's target, in the link key itself.
inline constexpr char kSymbolicLinkValueName[] = "SymbolicLinkValue";

// Status codes the repair, its backends and its reports distinguish, with
// their Win32 values.
inline constexpr RegStatus kErrorSuccess = 0;
inline constexpr RegStatus kErrorFileNotFound = 2;
inline constexpr RegStatus kErrorPathNotFound = 3;
inline constexpr RegStatus kErrorAccessDenied = 5;
inline constexpr RegStatus kErrorInvalidHandle = 6;
inline constexpr RegStatus kErrorOutOfMemory = 14;
inline constexpr RegStatus kErrorNotSupported = 50;
inline constexpr RegStatus kErrorInvalidParameter = 87;
inline constexpr RegStatus kErrorBadPathname = 161;
inline constexpr RegStatus kErrorMoreData = 234;
inline constexpr RegStatus kErrorNoMoreItems = 259;
// An open that reached a registry link on its way and stopped there.
inline constexpr RegStatus kErrorStoppedOnSymlink = 681;
inline constexpr RegStatus kErrorNoAccess = 998;
inline constexpr RegStatus kErrorBadDb = 1009;
inline constexpr RegStatus kErrorKeyDeleted = 1018;

// True for the types whose data the 8-bit functions treat as text.
constexpr bool IsStringType(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

class RegistryAccess {
public:
    virtual ~RegistryAccess() = default;

    // RegOpenKeyExA(root, subkey, 0, access, out). Never creates a key, and
    // never follows a registry link: if the key or any key on the way to it
    // below `root` is a link, the open fails with ERROR_STOPPED_ON_SYMLINK.
    // A link lets whoever made it choose which key an elevated write lands
    // in; the repair leaves such a key alone instead.
    virtual RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                              RegKey* out) = 0;

    // RegQueryValueExA(key, name, nullptr, type, data, size); *size is the
    // capacity on entry and the data's size on return.
    virtual RegStatus QueryValue(RegKey key, const char* name, std::uint32_t* type,
                                 std::uint8_t* data, std::uint32_t* size) = 0;

    // RegSetValueExA(key, name, 0, type, data, size).
    virtual RegStatus SetValue(RegKey key, const char* name, std::uint32_t type,
                               const std::uint8_t* data, std::uint32_t size) = 0;

    // RegEnumValueA(key, index, name, nameChars, nullptr, type, data, dataSize);
    // nameChars counts characters including the terminator.
    virtual RegStatus EnumValue(RegKey key, std::uint32_t index, char* name,
                                std::uint32_t* nameChars, std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* dataSize) = 0;

    // RegDeleteValueA(key, name).
    virtual RegStatus DeleteValue(RegKey key, const char* name) = 0;

    // RegCloseKey(key).
    virtual RegStatus CloseKey(RegKey key) = 0;
};

// An open key that is closed when it goes out of scope, so that a key whose
// open succeeded is closed on every path.
class OpenedKey {
public:
    explicit OpenedKey(RegistryAccess& registry) : registry_(registry) {}
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    ~OpenedKey() { Close(); }

    RegStatus Open(RegKey root, const char* subkey, std::uint32_t access) {
        Close();
        RegKey handle = 0;
        const RegStatus status = registry_.OpenKey(root, subkey, access, &handle);
        if (status == kErrorSuccess) {
            handle_ = handle;
            open_ = true;
        }
        return status;
    }

    void Close() {
        if (open_) {
            registry_.CloseKey(handle_);  // nothing useful can follow a failed close
            open_ = false;
        }
    }

    RegKey Handle() const { return handle_; }

private:
    RegistryAccess& registry_;
    RegKey handle_ = 0;
    bool open_ = false;
};

}  // namespace klarix
