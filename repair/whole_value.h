// A value read whatever its size, into memory of its own: for the reports,
// which show a value as it is even where the repair reads only its first
// bytes, and for the backup, which keeps every replaced value whole.
#pragma once

#include <cstdint>
#include <memory>

#include "registry_access.h"

namespace klarix {

// Far more than any real value holds; a registry that claims more is not
// believed, rather than allocated for.
inline constexpr std::uint32_t kLargestValueBytes = 64u << 20;

class WholeValue {
public:
    // Reads the value on a key opened with query rights. A value too large
    // to hold gives kErrorOutOfMemory; one that keeps growing between reads,
    // ERROR_MORE_DATA. On failure the value holds nothing.
    RegStatus Read(RegistryAccess& registry, RegKey key, const char* name);

    std::uint32_t Type() const { return type_; }
    const std::uint8_t* Data() const { return data_.get(); }
    std::uint32_t Size() const { return size_; }

private:
    std::uint32_t type_ = kRegNone;
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t size_ = 0;
};

}  // namespace klarix
