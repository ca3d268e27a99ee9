// The registry as `fix` changes it: every change is made for real, but the
// value it replaces is read first (type and bytes, on the same handle) and,
// with a backup, written to the backup before the change is made. A change
// whose old value cannot be kept is refused, so the backup never misses one.
#pragma once

#include "captured_change.h"

namespace klarix::decorators {

// Takes each replaced value before its change; false means it could not be
// kept, and the change is then not made.
class BackupSink {
public:
    virtual ~BackupSink() = default;
    virtual bool Append(const CapturedValue& value) = 0;
};

// What a refused change returns: ERROR_WRITE_FAULT.
inline constexpr RegStatus kErrorNotBackedUp = 29;

class BackedUpRegistry : public ChangeCapture {
public:
    // `sink` may be null: the old values are then only kept for the report.
    BackedUpRegistry(RegistryAccess& inner, BackupSink* sink) : ChangeCapture(inner), sink_(sink) {}

    int RefusedChanges() const { return refused_; }

    RegStatus QueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) override {
        return inner_.QueryValue(key, name, type, data, size);
    }
    RegStatus EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override {
        return inner_.EnumValue(key, index, name, nameChars, type, data, dataSize);
    }
    RegStatus SetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) override;
    RegStatus DeleteValue(RegKey key, const char* name) override;

private:
    // False if the change must not be made.
    bool KeepOldValue(RegKey key, const char* name, bool deletion);

    BackupSink* sink_;
    int refused_ = 0;
};

}  // namespace klarix::decorators
