// The in-memory registry as the 8-bit functions show a registry whose names
// they cannot all spell. On Windows the names are UTF-16: a character outside
// the code page comes out of the enumeration as '?', and two names that the
// 8-bit form cannot tell apart (a crafted hive's case-only twins) come out
// alike; addressing a value by such a name then reaches another value, or
// none. The in-memory registry keeps 8-bit names, so two bytes stand in:
//   0x7F  a character outside the code page: enumerated as '?';
//   0x1F  a difference the 8-bit form loses: enumerated as nothing, so
//         "RUN\x1F" is listed as "RUN" and "RUN" addresses "Run".
// Every other call passes the name through as given, as Windows converts
// the caller's 8-bit name.
#pragma once

#include <string>
#include <vector>

#include "forwarding_registry.h"
#include "value_hand_out.h"

namespace klarix::testing {

inline constexpr char kOutsideCodePage = '\x7F';
inline constexpr char kLostDifference = '\x1F';

// The name as the enumeration shows it.
inline std::string ShownName(const std::string& stored) {
    std::string shown;
    for (char c : stored) {
        if (c == kOutsideCodePage) {
            shown += '?';
        } else if (c != kLostDifference) {
            shown += c;
        }
    }
    return shown;
}

class LossyNames : public ForwardingRegistry {
public:
    explicit LossyNames(RegistryAccess& inner) : ForwardingRegistry(inner) {}

    RegStatus EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data,
                        std::uint32_t* dataSize) override {
        if (!name || !nameChars) {
            return Inner().EnumValue(key, index, name, nameChars, type, data, dataSize);
        }
        // The stored name in full, then handed out in its shown form. The
        // buffer is kept from call to call: under the sanitizers a fresh
        // 32 KB buffer for every value was most of a fuzz input's time.
        if (stored_.empty()) stored_.resize(kLongestStoredName);
        std::uint32_t storedChars = kLongestStoredName;
        const RegStatus status =
            Inner().EnumValue(key, index, stored_.data(), &storedChars, type, data, dataSize);
        if (status != kErrorSuccess) return status;
        return HandOutName(ShownName(std::string(stored_.data(), storedChars)), name, nameChars);
    }

private:
    static constexpr std::uint32_t kLongestStoredName = 2 * 16383 + 1;
    std::vector<char> stored_;
};

}  // namespace klarix::testing
