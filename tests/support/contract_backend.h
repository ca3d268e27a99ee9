// A registry backend under test, with a scratch key of its own that is
// emptied before and after each test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry_access.h"

namespace klarix::testing {

// HKEY_CURRENT_USER\<kScratchPath> holds everything a contract test plants.
inline constexpr char kScratchPath[] = "Software\\VorbelKlarixContractTest";

class ContractBackend {
public:
    virtual ~ContractBackend() = default;
    virtual RegistryAccess& Access() = 0;
    // Creates scratch\subkey (and the keys above it).
    virtual void PlantKey(std::string_view subkey) = 0;
    // Stores exactly these bytes with this type, creating the key if needed.
    virtual void Plant(std::string_view subkey, std::string_view name, std::uint32_t type,
                       const std::vector<std::uint8_t>& data) = 0;
    // Makes scratch\subkey a registry link whose target holds a subkey
    // "inner", so that an open that followed the link would find a key there.
    virtual void PlantLink(std::string_view subkey) = 0;
    // Open handles, where the backend can count them; -1 where it cannot.
    virtual int OpenHandles() const = 0;
};

std::unique_ptr<ContractBackend> MakeMemoryBackend();
// klarix's dry-run and backed-up layers over the in-memory registry.
std::unique_ptr<ContractBackend> MakeDryRunBackend();
std::unique_ptr<ContractBackend> MakeBackedUpBackend();
#ifdef _WIN32
std::unique_ptr<ContractBackend> MakeWin32Backend();
#else
std::unique_ptr<ContractBackend> MakeHiveBackend();
#endif

// scratch\subkey, as a path below HKEY_CURRENT_USER.
inline std::string ScratchPath(std::string_view subkey) {
    std::string path = kScratchPath;
    if (!subkey.empty()) {
        path += '\\';
        path += subkey;
    }
    return path;
}

}  // namespace klarix::testing
