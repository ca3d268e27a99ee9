// Forwards every call to another registry and writes a line for it, so that
// a test can see which keys were opened in which order and what was written.
#pragma once

#include <string>
#include <vector>

#include "registry_access.h"

namespace klarix::testing {

// Any handle other than the three roots becomes "key", so opening Run below an already opened key
// logs "open key\Run".
inline const char* RootName(RegKey root) {
    switch (root) {
        case kHkeyClassesRoot: return "HKCR";
        case kHkeyCurrentUser: return "HKCU";
        case kHkeyLocalMachine: return "HKLM";
        default: return "key";
    }
}

// Each call is logged before it is forwarded, so failed calls appear too, and the inner registry's
// status and output pass through unchanged. The lines do not tell success from failure.
class CallLog : public RegistryAccess {
public:
    explicit CallLog(RegistryAccess& inner) : inner_(inner) {}
    std::vector<std::string> lines;

    RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* out) override {
        lines.push_back(std::string("open ") + RootName(root) + "\\" + subkey);
        return inner_.OpenKey(root, subkey, access, out);
    }
    RegStatus QueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) override {
        lines.push_back(std::string("query ") + name);
        return inner_.QueryValue(key, name, type, data, size);
    }
    RegStatus SetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) override {
        // Only the name is kept; a test that cares about the type or the bytes has to read them
        // from the inner registry.
        lines.push_back(std::string("set ") + name);
        return inner_.SetValue(key, name, type, data, size);
    }
    RegStatus EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override {
        // The index is logged because the name is known only after the call.
        lines.push_back("enum " + std::to_string(index));
        return inner_.EnumValue(key, index, name, nameChars, type, data, dataSize);
    }
    RegStatus DeleteValue(RegKey key, const char* name) override {
        lines.push_back(std::string("delete ") + name);
        return inner_.DeleteValue(key, name);
    }
    RegStatus CloseKey(RegKey key) override {
        lines.push_back("close");
        return inner_.CloseKey(key);
    }

    // Only the lines that begin with `prefix`.
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> kept;
        for (const std::string& line : lines) {
            // rfind from position 0 can match only at the start: "set " keeps "set Run" but not
            // "query set ". An empty prefix keeps every line.
            if (line.rfind(prefix, 0) == 0) kept.push_back(line);
        }
        return kept;
    }

private:
    // Not owned, so the inner registry must outlive this log.
    RegistryAccess& inner_;
};

}  // namespace klarix::testing
