/*
 * Opens an executable as a data-only module, copies single resources out of it and lists all it
 * holds. The listing nests three Windows enumerations, types, names and languages, whose callbacks
 * share one InventoryWalk passed through the LONG_PTR parameter. ModuleUnderTest loads the chosen
 * executable on first use and hands the same module to later callers. A failed load throws nothing
 * and shows in Loaded(), which has to be checked first because Windows takes a null module for the
 * running program.
 */
#include "resource_module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace klarix::testing {

// Loads from path_, not from the moved-from parameter; this relies on path_ being declared before
// module_.
ResourceModule::ResourceModule(std::string path)
    : path_(std::move(path)),
      module_(LoadLibraryExA(path_.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}

ResourceModule::~ResourceModule() {
    if (module_ != nullptr) FreeLibrary(module_);
}

std::optional<Bytes> ResourceModule::Find(std::uint16_t type, std::uint16_t name,
                                          WORD language) const {
    HRSRC found =
        FindResourceExA(module_, MAKEINTRESOURCEA(type), MAKEINTRESOURCEA(name), language);
    if (found == nullptr) return std::nullopt;
    HGLOBAL data = LoadResource(module_, found);
    const DWORD size = SizeofResource(module_, found);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(data));
    if (bytes == nullptr) return std::nullopt;
    // Copied because the locked pointer is good only while the module stays loaded.
    return Bytes(bytes, bytes + size);
}

namespace {

struct InventoryWalk {
    std::vector<ResourceEntry>* entries;
    std::uint16_t type;
    std::uint16_t name;
};

// A numeric id travels as the pointer value itself, so it must not be dereferenced.
std::uint16_t IdOf(LPCSTR name) {
    return IS_INTRESOURCE(name) ? static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(name))
                                : std::uint16_t{0xFFFF};
}

BOOL CALLBACK OnLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    auto* walk = reinterpret_cast<InventoryWalk*>(param);
    walk->entries->push_back({walk->type, walk->name, language});
    return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param) {
    auto* walk = reinterpret_cast<InventoryWalk*>(param);
    // Set before the nested call, since OnLanguage takes type and name from the walk.
    walk->name = IdOf(name);
    EnumResourceLanguagesA(module, type, name, OnLanguage, param);
    return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPSTR type, LONG_PTR param) {
    auto* walk = reinterpret_cast<InventoryWalk*>(param);
    walk->type = IdOf(type);
    EnumResourceNamesA(module, type, OnName, param);
    return TRUE;
}

}  // namespace

std::vector<ResourceEntry> ResourceModule::Inventory() const {
    std::vector<ResourceEntry> entries;
    InventoryWalk walk{&entries, 0, 0};
    EnumResourceTypesA(module_, OnType, reinterpret_cast<LONG_PTR>(&walk));
    std::sort(entries.begin(), entries.end());
    return entries;
}

const ResourceModule& ModuleUnderTest() {
    static const ResourceModule module([] {
        // A variable set to nothing counts as unset.
        if (const char* chosen = std::getenv("KLARIX_RESOURCE_EXE"); chosen && *chosen) {
            return std::string(chosen);
        }
        char own[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameA(nullptr, own, MAX_PATH);
        std::string path(own, length);
        // Without a separator, npos + 1 wraps to 0 and the bare file name remains.
        return path.substr(0, path.find_last_of("\\/") + 1) + "resource_probe.exe";
    }());
    return module;
}

void PrintTo(const ResourceEntry& entry, std::ostream* out) {
    *out << "{type " << entry.type << ", name " << entry.name << ", language 0x" << std::hex
         << entry.language << std::dec << "}";
}

std::string Narrow(const char16_t* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    }
    return out;
}

}  // namespace klarix::testing
