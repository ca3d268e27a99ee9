// Decorators that stand between the repair and the registry and look at every
// change before it is made: what value it replaces, in which key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "key_identity.h"
#include "registry_access.h"

namespace klarix::decorators {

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

// Forwards opens and closes, remembers which key each handle is, and keeps
// the value each change replaces (the first change to a value only).
class ChangeCapture : public RegistryAccess {
public:
    explicit ChangeCapture(RegistryAccess& inner) : inner_(inner) {}

    const std::vector<CapturedValue>& Captured() const { return captured_; }
    // The value as it was before the first change to it, or null if unchanged:
    // `key` as opened (the two views of a key are two keys), `name` in any case.
    const CapturedValue* Find(const KeyIdentity& key, std::string_view name) const;

    RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* out) override;
    RegStatus CloseKey(RegKey key) override;

protected:
    // The key behind a handle, as it was opened: a key opened below another
    // open key is named from that key's root. Roots name themselves.
    struct Place {
        RegKey root = 0;
        std::string path;
        std::uint32_t access = 0;
        KeyIdentity identity;
    };
    // The place of a handle this decorator opened; null for any other.
    const Place* OpenedPlace(RegKey key) const;
    // The rights a handle was opened with; a root has all.
    std::uint32_t AccessOf(RegKey key) const;
    // Reads the value through `view` unless it was captured already. Returns
    // the capture if this is the first change to the value, else null. The
    // capture is only kept once Keep() is called, so that a refused change
    // is captured again at the next attempt.
    CapturedValue* Prepare(RegistryAccess& view, RegKey key, const char* name, bool deletion);
    void Keep();

    RegistryAccess& inner_;

private:
    // A captured value's key: the key's identity and the value's folded name.
    using ValueIdentity = std::pair<KeyIdentity, std::string>;

    std::map<RegKey, Place> places_;
    std::vector<CapturedValue> captured_;
    std::map<ValueIdentity, std::size_t> byIdentity_;
    ValueIdentity pendingIdentity_;
    CapturedValue pending_;
};

}  // namespace klarix::decorators
