// Decorators that stand between the repair and the registry and look at every
// change before it is made: what value it replaces, in which key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "registry_access.h"

namespace klarix::cli {

// A value as it was before the first change to it.
struct CapturedValue {
    RegKey root = 0;
    std::string path;
    std::uint32_t view = 0;  // KEY_WOW64_32KEY or KEY_WOW64_64KEY if the key was opened in one
    std::string name;
    bool deletion = false;                 // the change was a deletion; otherwise a write
    RegStatus readStatus = kErrorSuccess;  // reading the old value
    bool existed = false;
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;
};

// The view rights among `access`.
constexpr std::uint32_t ViewOf(std::uint32_t access) {
    return access & (kKeyWow64_32Key | kKeyWow64_64Key);
}

// Reads a value whatever its size, on a key opened with query rights; a
// value too large to hold gives kErrorOutOfMemory.
RegStatus ReadWholeValue(RegistryAccess& registry, RegKey key, const char* name,
                         std::uint32_t* type, std::vector<std::uint8_t>* data);

// Forwards opens and closes, remembers which key each handle is, and keeps
// the value each change replaces (the first change to a value only).
class ChangeCapture : public RegistryAccess {
public:
    explicit ChangeCapture(RegistryAccess& inner) : inner_(inner) {}

    const std::vector<CapturedValue>& Captured() const { return captured_; }
    // The value as it was before the first change to it, or null if unchanged.
    // `view` as CapturedValue's: the two views of a key are two keys.
    const CapturedValue* Find(RegKey root, const std::string& path, const std::string& name,
                              std::uint32_t view = 0) const;

    RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* out) override;
    RegStatus CloseKey(RegKey key) override;

protected:
    struct Place {
        RegKey root = 0;
        std::string path;
        std::uint32_t access = 0;
    };
    // The key behind a handle; roots name themselves.
    Place PlaceOf(RegKey key) const;
    // Reads the value through `view` unless it was captured already. Returns
    // the capture if this is the first change to the value, else null. The
    // capture is only kept once Keep() is called, so that a refused change
    // is captured again at the next attempt.
    CapturedValue* Prepare(RegistryAccess& view, RegKey key, const char* name, bool deletion);
    void Keep();

    RegistryAccess& inner_;

private:
    static std::string Identity(RegKey root, const std::string& path, std::uint32_t view,
                                const std::string& name);
    std::map<RegKey, Place> places_;
    std::vector<CapturedValue> captured_;
    std::map<std::string, std::size_t> byIdentity_;
    CapturedValue pending_;
};

}  // namespace klarix::cli
