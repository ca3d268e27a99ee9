/*
 * Tracks which key each open handle stands for and records what a value held before its first
 * change. OpenKey notes a handle's place, Prepare uses it to identify the value and reads the old
 * content into a single pending slot, and Keep moves that slot's content into the lasting list.
 * Keep therefore belongs right after a Prepare that returned a capture, before another Prepare
 * overwrites the slot.
 */
#include "captured_change.h"

#include <new>

#include "folded_name.h"
#include "key_path.h"
#include "whole_value.h"

namespace klarix::decorators {

const CapturedValue* ChangeCapture::Find(const KeyIdentity& key, std::string_view name) const {
    const auto it = byIdentity_.find({key, FoldedName(name)});
    // Points into the vector, so a later Keep may invalidate it.
    return it == byIdentity_.end() ? nullptr : &captured_[it->second];
}

RegStatus ChangeCapture::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                 RegKey* out) {
    const RegStatus status = inner_.OpenKey(root, subkey, access, out);
    if (status != kErrorSuccess || !out) return status;
    const std::string_view path = subkey ? subkey : "";
    Place place{root, std::string(path), access, {}};
    if (const auto parent = places_.find(root); parent != places_.end()) {
        // A handle opened below another keeps that one's view unless it names its own.
        place.root = parent->second.root;
        place.path = JoinedKeyPath(parent->second.path, path);
        if (!ViewOf(access)) place.access |= ViewOf(parent->second.access);
    }
    // Computed last, once the root, path and view inherited from the parent are settled; otherwise
    // one key could get two identities.
    place.identity = IdentifyKey(place.root, place.path, ViewOf(place.access));
    places_[*out] = std::move(place);
    return status;
}

RegStatus ChangeCapture::CloseKey(RegKey key) {
    // Forgotten before the close, since the system may give the same handle value to another key
    // afterwards.
    places_.erase(key);
    return inner_.CloseKey(key);
}

const ChangeCapture::Place* ChangeCapture::OpenedPlace(RegKey key) const {
    const auto it = places_.find(key);
    return it == places_.end() ? nullptr : &it->second;
}

std::uint32_t ChangeCapture::AccessOf(RegKey key) const {
    const Place* place = OpenedPlace(key);
    return place ? place->access : kKeyAllAccess;
}

CapturedValue* ChangeCapture::Prepare(RegistryAccess& view, RegKey key, const char* name,
                                      bool deletion) {
    const Place* opened = OpenedPlace(key);
    // A handle not opened here counts as a root with an empty path.
    const Place place = opened ? *opened : Place{key, "", kKeyAllAccess, IdentifyKey(key, "")};
    const std::string valueName = name ? name : "";
    ValueIdentity identity{place.identity, FoldedName(valueName)};
    if (byIdentity_.count(identity)) return nullptr;
    pendingIdentity_ = std::move(identity);
    pending_ = CapturedValue{};
    pending_.root = place.root;
    pending_.path = place.path;
    pending_.view = ViewOf(place.access);
    pending_.name = valueName;
    pending_.deletion = deletion;
    WholeValue old;
    pending_.readStatus = old.Read(view, key, valueName.c_str());
    pending_.type = old.Type();
    pending_.existed = pending_.readStatus == kErrorSuccess;
    if (pending_.existed) {
        try {
            pending_.data.assign(old.Data(), old.Data() + old.Size());
        } catch (const std::bad_alloc&) {
            // Running out of memory is turned into a failed read, so the caller sees an unreadable
            // value and not an empty one.
            pending_.readStatus = kErrorOutOfMemory;
            pending_.existed = false;
        }
    }
    return &pending_;
}

void ChangeCapture::Keep() {
    // The size before the push is the new element's index; an index stays valid when the vector
    // grows, as a pointer would not.
    byIdentity_[pendingIdentity_] = captured_.size();
    captured_.push_back(pending_);
}

}  // namespace klarix::decorators
