// The offline registry's own state: the hives of the profile selected, the
// open keys, and the values read and changed, with what lies beyond the
// contract (profiles, where a key lies, saving a hive's changes).
#include "hive_registry.h"

#include "hive_subkeys.h"

namespace klarix::hive {

HiveRegistry::HiveRegistry(HiveSet hives)
    : hives_(hives), children_(std::make_unique<SubkeyIndex>()) {}

HiveRegistry::~HiveRegistry() = default;

RegStatus HiveRegistry::CloseKey(RegKey handle) {
    if (IsRoot(handle)) return kErrorSuccess;  // closing a root is allowed and does nothing
    return handles_.Close(handle) ? kErrorSuccess : kErrorInvalidHandle;
}

bool HiveRegistry::SelectProfile(HiveFile* ntuser, HiveFile* usrclass) {
    if (handles_.Count() != 0) return false;
    hives_.ntuser = ntuser;
    hives_.usrclass = usrclass;
    return true;
}

HiveRegistry::KeyLocation HiveRegistry::Locate(RegKey root, const char* path) {
    RegKey handle = 0;
    if (OpenKey(root, path, kKeyQueryValue, &handle) != kErrorSuccess) return {};
    const Key& key = handles_.Find(handle)->key;
    const KeyLocation location{key.hive, key.node};
    CloseKey(handle);
    return location;
}

bool HiveRegistry::Changed(const KeyLocation& key) const {
    return values_.Changed(key.hive, key.node);
}

bool HiveRegistry::HasChanges(const HiveFile& hive) const {
    return values_.HasPending(hive);
}

void HiveRegistry::Forget(const HiveFile& hive) {
    handles_.ForgetEnumerations();  // they may point into the lists dropped below
    children_->ForgetHandle(hive.Handle());
    values_.Forget(hive);
}

bool HiveRegistry::ApplyChanges(HiveFile& hive, std::string* error) {
    handles_.ForgetEnumerations();  // the cached lists they point into are dropped
    return values_.Apply(hive, error);
}

}  // namespace klarix::hive
