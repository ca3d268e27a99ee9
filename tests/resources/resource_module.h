// Read-only access to the resources of a built executable, loaded as data:
// nothing of it runs, so a program that asks for elevation can be read too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace klarix::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// One resource as the module lists it: type, name (both numeric here) and
// language.
struct ResourceEntry {
    std::uint16_t type;
    std::uint16_t name;
    WORD language;
    auto operator<=>(const ResourceEntry&) const = default;
};
void PrintTo(const ResourceEntry& entry, std::ostream* out);

class ResourceModule {
public:
    explicit ResourceModule(std::string path);
    ~ResourceModule();
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    HMODULE Handle() const { return module_; }
    const std::string& Path() const { return path_; }

    // The bytes of one resource in one language, if the module has it.
    std::optional<Bytes> Find(std::uint16_t type, std::uint16_t name,
                              WORD language = kEnglishUs) const;

    // Every resource, sorted; names given as strings are listed as 0xFFFF.
    std::vector<ResourceEntry> Inventory() const;

private:
    std::string path_;
    HMODULE module_;
};

// The executable under test: KLARIX_RESOURCE_EXE when set, otherwise the
// resource probe built beside this test program.
const ResourceModule& ModuleUnderTest();

// UTF-16 text as 8-bit; anything outside ASCII becomes '?', so it can never
// compare equal to an expected ASCII text.
std::string Narrow(const char16_t* text, std::size_t length);

}  // namespace klarix::testing
