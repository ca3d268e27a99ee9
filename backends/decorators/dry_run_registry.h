// The registry as `check` lets the repair see it: reads go to the real
// registry, writes and deletions are recorded instead of made. The repair
// must then see its own changes (a restored key reads back restored, a
// deleted Run value is gone and the values behind it move down one index),
// or it would not take the same road as a real Fix: the purge, for one,
// looks at the same index again after every deletion and would loop.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "captured_change.h"

namespace klarix::decorators {

class DryRunRegistry : public ChangeCapture {
public:
    explicit DryRunRegistry(RegistryAccess& inner) : ChangeCapture(inner) {}

    RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* out) override;
    RegStatus QueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) override;
    RegStatus SetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) override;
    RegStatus EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override;
    RegStatus DeleteValue(RegKey key, const char* name) override;
    RegStatus CloseKey(RegKey key) override;

private:
    struct Written {
        std::uint32_t type = kRegNone;
        std::vector<std::uint8_t> data;
    };
    // The recorded changes to one key.
    struct KeyOverlay {
        std::map<std::string, Written> written;    // by folded name
        std::set<std::string> deletedNames;        // folded
        std::unordered_set<std::uint32_t> hidden;  // real indices of deleted values
        // `cursorVisible` values that are not hidden lie below real index
        // `cursorReal`: a walk goes on from there, so that a purge over a
        // long Run key costs about one step per call.
        std::uint32_t cursorVisible = 0;
        std::uint32_t cursorReal = 0;
        std::string lastName;  // folded; the last value enumerated
        std::string lastExact;  // its name as handed out
        std::uint32_t lastReal = 0;
        bool haveLast = false;

        // True if `name` is exactly the name the last enumeration handed
        // out and that value is not deleted: a registry that keeps names a
        // code page cannot tell apart (case-only twins in a hive) addresses
        // that very value by it, whatever was deleted under a similar name.
        bool IsLastEnumerated(const char* name) const {
            return haveLast && lastExact == (name ? name : "") && !hidden.count(lastReal);
        }

        std::uint32_t RealIndex(std::uint32_t visible);
        void Hide(std::uint32_t real);
    };

    // The same key is reached under HKEY_CLASSES_ROOT and under the machine's
    // (or the user's) Classes key: both names must share one overlay, or a
    // change made through one would not be seen through the other.
    KeyIdentity OverlayIdentity(const Place& place);
    KeyOverlay* OverlayOf(RegKey key);
    // The real index of a value by name, skipping hidden ones; false if none.
    bool FindRealIndex(RegKey key, const KeyOverlay& overlay, const std::string& folded,
                       std::uint32_t* real);

    std::map<KeyIdentity, KeyOverlay> overlays_;
    std::map<RegKey, KeyOverlay*> overlayByHandle_;
};

}  // namespace klarix::decorators
