#include "backed_up_registry.h"

namespace klarix::decorators {

bool BackedUpRegistry::KeepOldValue(RegKey key, const char* name, bool deletion) {
    CapturedValue* captured = Prepare(inner_, key, name, deletion);
    if (!captured) return true;  // kept at an earlier change
    const bool readable =
        captured->readStatus == kErrorSuccess || captured->readStatus == kErrorFileNotFound;
    // Deleting a value that is not there changes nothing, so there is nothing to keep.
    const bool nothingToKeep = deletion && captured->readStatus == kErrorFileNotFound;
    if (sink_ && !nothingToKeep && (!readable || !sink_->Append(*captured))) {
        ++refused_;
        return false;
    }
    Keep();
    return true;
}

RegStatus BackedUpRegistry::SetValue(RegKey key, const char* name, std::uint32_t type,
                                     const std::uint8_t* data, std::uint32_t size) {
    if (!KeepOldValue(key, name, false)) return kErrorNotBackedUp;
    return inner_.SetValue(key, name, type, data, size);
}

RegStatus BackedUpRegistry::DeleteValue(RegKey key, const char* name) {
    if (!KeepOldValue(key, name, true)) return kErrorNotBackedUp;
    return inner_.DeleteValue(key, name);
}

}  // namespace klarix::decorators
