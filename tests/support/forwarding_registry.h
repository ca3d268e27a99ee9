// A registry that passes every call on to another one: the base of the test
// decorators, which override only the calls they watch or change.
#pragma once

#include "registry_access.h"

namespace klarix::testing {

// Hands each registry call to the wrapped registry with its arguments untouched and returns the
// status it gets. A decorator overrides the calls it cares about and inherits the rest, and since
// it is a RegistryAccess itself, decorators can be stacked. The wrapped registry is held by
// reference and must outlive this object.
class ForwardingRegistry : public RegistryAccess {
public:
    explicit ForwardingRegistry(RegistryAccess& inner) : inner_(inner) {}

    RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* out) override {
        return inner_.OpenKey(root, subkey, access, out);
    }
    RegStatus QueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) override {
        return inner_.QueryValue(key, name, type, data, size);
    }
    RegStatus SetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) override {
        return inner_.SetValue(key, name, type, data, size);
    }
    RegStatus EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override {
        return inner_.EnumValue(key, index, name, nameChars, type, data, dataSize);
    }
    RegStatus DeleteValue(RegKey key, const char* name) override {
        return inner_.DeleteValue(key, name);
    }
    RegStatus CloseKey(RegKey key) override { return inner_.CloseKey(key); }

protected:
    // Lets an override finish its call on the wrapped registry; calling its own method of the same
    // name would enter the override again.
    RegistryAccess& Inner() { return inner_; }

private:
    RegistryAccess& inner_;
};

}  // namespace klarix::testing
