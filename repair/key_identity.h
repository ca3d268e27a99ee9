// Which key a handle stands for, as a value: the same key opened twice, in
// any letter case and with any doubled separators, is one identity; its two
// views (on 64-bit Windows) are two.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "registry_access.h"

namespace klarix {

// The view rights among `access`: KEY_WOW64_32KEY or KEY_WOW64_64KEY, or none.
constexpr std::uint32_t ViewOf(std::uint32_t access) {
    return access & (kKeyWow64_32Key | kKeyWow64_64Key);
}

struct KeyIdentity {
    RegKey root = 0;
    std::string path;        // its components with ASCII letters folded, joined by backslashes
    std::uint32_t view = 0;  // as ViewOf gives it

    friend auto operator<=>(const KeyIdentity&, const KeyIdentity&) = default;
};

// root\path, in `view`.
KeyIdentity IdentifyKey(RegKey root, std::string_view path, std::uint32_t view = 0);

}  // namespace klarix
