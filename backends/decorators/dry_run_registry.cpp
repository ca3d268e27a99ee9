#include "dry_run_registry.h"

#include "folded_name.h"
#include "registry_names.h"
#include "value_hand_out.h"

namespace klarix::cli {

namespace {

constexpr char kClassesPath[] = "Software\\Classes";

// The longest name a value can have, in the 8-bit form.
constexpr std::uint32_t kLargestNameChars = 2 * 16383 + 1;

// Copies a recorded value out the way RegQueryValueExA copies a stored one.
RegStatus CopyOut(std::uint32_t type, const std::vector<std::uint8_t>& value, std::uint8_t* data,
                  std::uint32_t* size) {
    if (data && !size) return kErrorInvalidParameter;
    return HandOutData(type, value.data(), static_cast<std::uint32_t>(value.size()), data, size);
}

}  // namespace

std::uint32_t DryRunRegistry::KeyOverlay::RealIndex(std::uint32_t visible) {
    if (visible < cursorVisible) {
        cursorVisible = 0;
        cursorReal = 0;
    }
    if (hidden.empty()) return visible;
    std::uint32_t seen = cursorVisible;
    std::uint32_t real = cursorReal;
    for (;;) {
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

void DryRunRegistry::KeyOverlay::Hide(std::uint32_t real) {
    if (!hidden.insert(real).second) return;
    if (real < cursorReal) --cursorVisible;
}

std::string DryRunRegistry::OverlayName(RegKey root, const std::string& path) {
    if (root != kHkeyClassesRoot) return FoldedName(KeyName(root, path));
    // A key of the user's own Classes takes precedence in the merged view.
    const std::string below = path.empty() ? std::string(kClassesPath)
                                           : std::string(kClassesPath) + "\\" + path;
    RegKey probe = 0;
    const RegStatus status =
        inner_.OpenKey(kHkeyCurrentUser, below.c_str(), kKeyQueryValue, &probe);
    if (status == kErrorSuccess) {
        inner_.CloseKey(probe);
        return FoldedName(KeyName(kHkeyCurrentUser, below));
    }
    // Windows makes the user's Software\Classes a link to that user's classes
    // hive, which an open does not follow: which key the merged view shows is
    // then not known, and the key keeps changes of its own rather than share
    // the machine's (a later look at the machine's key sees it unchanged,
    // as it may well be).
    if (status == kErrorStoppedOnSymlink) return FoldedName(KeyName(kHkeyClassesRoot, path));
    return FoldedName(KeyName(kHkeyLocalMachine, below));
}

DryRunRegistry::KeyOverlay* DryRunRegistry::OverlayOf(RegKey key) {
    const auto it = overlayByHandle_.find(key);
    if (it == overlayByHandle_.end()) return nullptr;
    return &overlays_[it->second];
}

RegStatus DryRunRegistry::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                  RegKey* out) {
    const RegStatus status = ChangeCapture::OpenKey(root, subkey, access, out);
    if (status == kErrorSuccess && out) {
        // The two views of a key are two keys, each with its own changes.
        overlayByHandle_[*out] =
            OverlayName(root, subkey ? subkey : "") + '\n' + std::to_string(ViewOf(access));
    }
    return status;
}

RegStatus DryRunRegistry::CloseKey(RegKey key) {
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
            if (!(PlaceOf(key).access & kKeyQueryValue)) return kErrorAccessDenied;
            if (type) *type = written->second.type;
            return CopyOut(written->second.type, written->second.data, data, size);
        }
        if (overlay->deletedNames.count(folded) && !overlay->IsLastEnumerated(name)) {
            return kErrorFileNotFound;
        }
    }
    return inner_.QueryValue(key, name, type, data, size);
}

RegStatus DryRunRegistry::SetValue(RegKey key, const char* name, std::uint32_t type,
                                   const std::uint8_t* data, std::uint32_t size) {
    if (!(PlaceOf(key).access & kKeySetValue)) return kErrorAccessDenied;
    if (!data && size) return kErrorInvalidParameter;
    KeyOverlay* overlay = OverlayOf(key);
    if (!overlay) return kErrorInvalidHandle;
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
    const std::uint32_t capacity = dataSize ? *dataSize : 0;
    RegStatus status = inner_.EnumValue(key, real, name, nameChars, type, data, dataSize);
    if (status != kErrorSuccess || !name) return status;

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
        if (index == 0xFFFFFFFFu) return false;
    }
}

RegStatus DryRunRegistry::DeleteValue(RegKey key, const char* name) {
    if (!(PlaceOf(key).access & kKeySetValue)) return kErrorAccessDenied;
    KeyOverlay* overlay = OverlayOf(key);
    if (!overlay) return kErrorInvalidHandle;
    const std::string folded = FoldedName(name ? name : "");
    const bool lastEnumerated = overlay->IsLastEnumerated(name);
    if (overlay->deletedNames.count(folded) && !overlay->written.count(folded) &&
        !lastEnumerated) {
        return kErrorFileNotFound;
    }
    CapturedValue* captured = Prepare(*this, key, name, true);
    const bool wasWritten = overlay->written.erase(folded) > 0;
    std::uint32_t real = overlay->lastReal;
    const bool found = lastEnumerated || (!overlay->deletedNames.count(folded) &&
                                          FindRealIndex(key, *overlay, folded, &real));
    if (!found && !wasWritten) return kErrorFileNotFound;
    if (captured) Keep();
    if (found) overlay->Hide(real);
    overlay->deletedNames.insert(folded);
    return kErrorSuccess;
}

}  // namespace klarix::cli
