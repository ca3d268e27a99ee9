#include "captured_change.h"

#include <new>

#include "folded_name.h"
#include "registry_names.h"

namespace klarix::cli {

namespace {

// A value that grows between two reads this often is read no further.
constexpr int kMostReadAttempts = 8;

// Far more than any real value holds; a registry that claims more is not
// believed, rather than allocated for.
constexpr std::uint32_t kLargestValueBytes = 64u << 20;

}  // namespace

RegStatus ReadWholeValue(RegistryAccess& registry, RegKey key, const char* name,
                         std::uint32_t* type, std::vector<std::uint8_t>* data) {
    std::uint32_t size = 0;
    RegStatus status = registry.QueryValue(key, name, type, nullptr, &size);
    if (status != kErrorSuccess && status != kErrorMoreData) return status;
    for (int attempt = 0; attempt < kMostReadAttempts; ++attempt) {
        if (size >= kLargestValueBytes) return kErrorOutOfMemory;
        // One byte more than asked for keeps the buffer non-empty.
        try {
            data->assign(static_cast<std::size_t>(size) + 1, 0);
        } catch (const std::bad_alloc&) {
            data->clear();
            return kErrorOutOfMemory;
        }
        std::uint32_t capacity = size + 1;
        status = registry.QueryValue(key, name, type, data->data(), &capacity);
        if (status == kErrorSuccess) {
            data->resize(capacity <= size + 1 ? capacity : size + 1);
            return status;
        }
        if (status != kErrorMoreData) return status;
        size = capacity > size ? capacity : size * 2 + 16;
    }
    return status;
}

const CapturedValue* ChangeCapture::Find(RegKey root, const std::string& path,
                                         const std::string& name, std::uint32_t view) const {
    const auto it = byIdentity_.find(Identity(root, path, view, name));
    return it == byIdentity_.end() ? nullptr : &captured_[it->second];
}

RegStatus ChangeCapture::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                 RegKey* out) {
    const RegStatus status = inner_.OpenKey(root, subkey, access, out);
    if (status == kErrorSuccess && out) {
        places_[*out] = Place{root, subkey ? subkey : "", access};
    }
    return status;
}

RegStatus ChangeCapture::CloseKey(RegKey key) {
    places_.erase(key);
    return inner_.CloseKey(key);
}

ChangeCapture::Place ChangeCapture::PlaceOf(RegKey key) const {
    const auto it = places_.find(key);
    if (it != places_.end()) return it->second;
    return Place{key, "", kKeyAllAccess};
}

CapturedValue* ChangeCapture::Prepare(RegistryAccess& view, RegKey key, const char* name,
                                      bool deletion) {
    const Place place = PlaceOf(key);
    const std::string valueName = name ? name : "";
    if (byIdentity_.count(Identity(place.root, place.path, ViewOf(place.access), valueName)))
        return nullptr;
    pending_ = CapturedValue{};
    pending_.root = place.root;
    pending_.path = place.path;
    pending_.view = ViewOf(place.access);
    pending_.name = valueName;
    pending_.deletion = deletion;
    pending_.readStatus =
        ReadWholeValue(view, key, valueName.c_str(), &pending_.type, &pending_.data);
    pending_.existed = pending_.readStatus == kErrorSuccess;
    if (!pending_.existed) pending_.data.clear();
    return &pending_;
}

void ChangeCapture::Keep() {
    byIdentity_[Identity(pending_.root, pending_.path, pending_.view, pending_.name)] =
        captured_.size();
    captured_.push_back(pending_);
}

std::string ChangeCapture::Identity(RegKey root, const std::string& path, std::uint32_t view,
                                    const std::string& name) {
    return FoldedName(KeyName(root, path)) + '\n' + std::to_string(view) + '\n' + FoldedName(name);
}

}  // namespace klarix::cli
