/*
 * Records changes per key in overlays and answers reads from them before turning to the wrapped
 * registry. OpenKey ties a handle to the overlay of its key, the other calls find it by that
 * handle, and CloseKey undoes only the tie, so a key opened again shows its earlier changes. An
 * overlay holds written values and deleted names by folded name, and deleted places by real index,
 * because a read by name and a walk by index need different answers. Enumeration also leaves
 * behind the last value it handed out, which a query or deletion that follows relies on.
 */
#include "dry_run_registry.h"

#include "classes_root.h"
#include "folded_name.h"
#include "key_path.h"
#include "value_hand_out.h"

namespace klarix::decorators {

namespace {

// The longest name a value can have, in the 8-bit form.
constexpr std::uint32_t kLargestNameChars = 2 * 16383 + 1;

// Copies a recorded value out the way RegQueryValueExA copies a stored one.
RegStatus CopyOut(std::uint32_t type, const std::vector<std::uint8_t>& value, std::uint8_t* data,
                  std::uint32_t* size) {
    // A buffer without a size has no known bound, so it is refused before anything is copied.
    if (data && !size) return kErrorInvalidParameter;
    return HandOutData(type, value.data(), static_cast<std::uint32_t>(value.size()), data, size);
}

}  // namespace

// Walks forward from the cursor, counting the places that are not hidden. With real index 1
// hidden, visible index 1 passes 0, skips 1 and stops at 2, and the cursor then rests at visible
// 1, real 2.
std::uint32_t DryRunRegistry::KeyOverlay::RealIndex(std::uint32_t visible) {
    // The walk only goes forward, so a smaller index than the cursor's starts again from the
    // front.
    if (visible < cursorVisible) {
        cursorVisible = 0;
        cursorReal = 0;
    }
    if (hidden.empty()) return visible;
    std::uint32_t seen = cursorVisible;
    std::uint32_t real = cursorReal;
    for (;;) {
        // A hidden place uses up a real index but no visible one.
        if (!hidden.count(real)) {
            if (seen == visible) break;
            ++seen;
        }
        ++real;
    }
    cursorVisible = seen;
    cursorReal = real;
    return real;
}

// Keeps the cursor true after a deletion. Hiding real index 0 with the cursor at visible 1, real 2
// leaves no visible value below 2, so the visible count drops to 0. Hiding the very value the
// cursor rests on changes no count: the next walk for the same index steps over it. A place hidden
// twice must not be counted twice, hence the early return.
void DryRunRegistry::KeyOverlay::Hide(std::uint32_t real) {
    if (!hidden.insert(real).second) return;
    if (real < cursorReal) --cursorVisible;
}

KeyIdentity DryRunRegistry::OverlayIdentity(const Place& place) {
    if (place.root != kHkeyClassesRoot) return place.identity;
    RegKey source = 0;
    const RegStatus status = FindInClassesRoot(
        [&](RegKey root) {
            // The open below HKEY_CLASSES_ROOT found the key: if no source
            // before the last has it, the last one does.
            if (root == kClassesRootSources.back()) return kErrorSuccess;
            // Only the status of this open matters; the handle is closed again at once.
            RegKey probe = 0;
            const RegStatus found = inner_.OpenKey(
                root, JoinedKeyPath(kClassesKeyPath, place.path).c_str(), kKeyQueryValue, &probe);
            if (found == kErrorSuccess) inner_.CloseKey(probe);
            return found;
        },
        &source);
    // Windows makes the user's Software\Classes a link to that user's classes
    // hive, which an open does not follow: which key the merged view shows is
    // then not known, and the key keeps changes of its own rather than share
    // the machine's (a later look at the machine's key sees it unchanged,
    // as it may well be). So does a key whose look-up failed otherwise.
    if (status != kErrorSuccess) return place.identity;
    // The view is kept from the original place, since the two views of a key have separate
    // overlays.
    return IdentifyKey(source, JoinedKeyPath(kClassesKeyPath, place.path), place.identity.view);
}

// Null for a handle that OpenKey did not tie to an overlay: reads then go straight to the inner
// registry, while SetValue and DeleteValue refuse the handle.
DryRunRegistry::KeyOverlay* DryRunRegistry::OverlayOf(RegKey key) {
    const auto it = overlayByHandle_.find(key);
    return it == overlayByHandle_.end() ? nullptr : it->second;
}

RegStatus DryRunRegistry::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                  RegKey* out) {
    const RegStatus status = ChangeCapture::OpenKey(root, subkey, access, out);
    if (status == kErrorSuccess && out) {
        // The two views of a key are two keys, each with its own changes.
        if (const Place* place = OpenedPlace(*out)) {
            // Elements of a std::map stay where they are when others are added, and nothing is
            // erased from `overlays_`, so the pointer holds as long as this object does.
            overlayByHandle_[*out] = &overlays_[OverlayIdentity(*place)];
        }
    }
    return status;
}

RegStatus DryRunRegistry::CloseKey(RegKey key) {
    // The entry must go with the handle, as its number can be given out again for another key.
    overlayByHandle_.erase(key);
    return ChangeCapture::CloseKey(key);
}

RegStatus DryRunRegistry::QueryValue(RegKey key, const char* name, std::uint32_t* type,
                                     std::uint8_t* data, std::uint32_t* size) {
    KeyOverlay* overlay = OverlayOf(key);
    if (overlay) {
        const std::string folded = FoldedName(name ? name : "");
        const auto written = overlay->written.find(folded);
        if (written != overlay->written.end()) {
            // The inner registry is not asked for a recorded value, so the right to read is
            // checked here.
            if (!(AccessOf(key) & kKeyQueryValue)) return kErrorAccessDenied;
            if (type) *type = written->second.type;
            return CopyOut(written->second.type, written->second.data, data, size);
        }
        // A deleted name hides the real value, except for a twin that folds to the same name and
        // was just enumerated: that one still exists and is read from the inner registry.
        if (overlay->deletedNames.count(folded) && !overlay->IsLastEnumerated(name)) {
            return kErrorFileNotFound;
        }
    }
    return inner_.QueryValue(key, name, type, data, size);
}

RegStatus DryRunRegistry::SetValue(RegKey key, const char* name, std::uint32_t type,
                                   const std::uint8_t* data, std::uint32_t size) {
    if (!(AccessOf(key) & kKeySetValue)) return kErrorAccessDenied;
    if (!data && size) return kErrorInvalidParameter;
    KeyOverlay* overlay = OverlayOf(key);
    if (!overlay) return kErrorInvalidHandle;
    // Runs before the overlay changes, and is handed this object rather than `inner_`, so that a
    // read through it shows the changes recorded so far.
    if (Prepare(*this, key, name, false)) Keep();
    if (data) size = CountedSize(type, data, size);
    const std::string folded = FoldedName(name ? name : "");
    overlay->written[folded] = Written{type, std::vector<std::uint8_t>(data, data + size)};
    overlay->deletedNames.erase(folded);
    return kErrorSuccess;
}

RegStatus DryRunRegistry::EnumValue(RegKey key, std::uint32_t index, char* name,
                                    std::uint32_t* nameChars, std::uint32_t* type,
                                    std::uint8_t* data, std::uint32_t* dataSize) {
    KeyOverlay* overlay = OverlayOf(key);
    if (!overlay) return inner_.EnumValue(key, index, name, nameChars, type, data, dataSize);
    const std::uint32_t real = overlay->RealIndex(index);
    // The inner call overwrites `*dataSize` with the real value's size, so the room the caller
    // offered is kept for the recorded value.
    const std::uint32_t capacity = dataSize ? *dataSize : 0;
    RegStatus status = inner_.EnumValue(key, real, name, nameChars, type, data, dataSize);
    if (status != kErrorSuccess || !name) return status;

    // Remembered for the call that usually follows: FindRealIndex can skip its search, and
    // IsLastEnumerated can tell this value from its twins.
    overlay->lastName = FoldedName(name);
    overlay->lastExact = name;
    overlay->lastReal = real;
    overlay->haveLast = true;
    const auto written = overlay->written.find(overlay->lastName);
    if (written != overlay->written.end()) {
        if (type) *type = written->second.type;
        if (dataSize) *dataSize = capacity;  // the real value's size replaced it
        status = CopyOut(written->second.type, written->second.data, data, dataSize);
    }
    return status;
}

// Tries the value enumerated last, then searches the inner registry from index 0, where indices
// are real ones and hidden places must be skipped by hand.
bool DryRunRegistry::FindRealIndex(RegKey key, const KeyOverlay& overlay, const std::string& folded,
                                   std::uint32_t* real) {
    if (overlay.haveLast && overlay.lastName == folded && !overlay.hidden.count(overlay.lastReal)) {
        *real = overlay.lastReal;
        return true;
    }
    std::vector<char> name(kLargestNameChars);
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t chars = kLargestNameChars;
        const RegStatus status =
            inner_.EnumValue(key, index, name.data(), &chars, nullptr, nullptr, nullptr);
        if (status == kErrorMoreData) continue;  // a name longer than any can be
        if (status != kErrorSuccess) return false;
        name.back() = '\0';
        if (!overlay.hidden.count(index) && FoldedName(name.data()) == folded) {
            *real = index;
            return true;
        }
        // Stops at the largest index instead of wrapping round to 0.
        if (index == 0xFFFFFFFFu) return false;
    }
}

RegStatus DryRunRegistry::DeleteValue(RegKey key, const char* name) {
    if (!(AccessOf(key) & kKeySetValue)) return kErrorAccessDenied;
    KeyOverlay* overlay = OverlayOf(key);
    if (!overlay) return kErrorInvalidHandle;
    const std::string folded = FoldedName(name ? name : "");
    const bool lastEnumerated = overlay->IsLastEnumerated(name);
    // Deleted and not written since: nothing is left under the name, unless the caller means the
    // twin just enumerated.
    if (overlay->deletedNames.count(folded) && !overlay->written.count(folded) &&
        !lastEnumerated) {
        return kErrorFileNotFound;
    }
    // Captured while the value can still be read, but kept only further down, once it is certain
    // that there is something to delete.
    CapturedValue* captured = Prepare(*this, key, name, true);
    const bool wasWritten = overlay->written.erase(folded) > 0;
    // Already the right index if the name is that of the last enumerated value; otherwise
    // FindRealIndex sets it.
    std::uint32_t real = overlay->lastReal;
    const bool found = lastEnumerated || (!overlay->deletedNames.count(folded) &&
                                          FindRealIndex(key, *overlay, folded, &real));
    // A value that exists only as a recorded write has no real index to hide, yet deleting it
    // succeeds.
    if (!found && !wasWritten) return kErrorFileNotFound;
    if (captured) Keep();
    if (found) overlay->Hide(real);
    overlay->deletedNames.insert(folded);
    return kErrorSuccess;
}

}  // namespace klarix::decorators
