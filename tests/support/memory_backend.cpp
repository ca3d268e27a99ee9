/*
 * Serves the contract's tests from the in-memory registry, planting keys and values straight into
 * its tree below a scratch path in HKEY_CURRENT_USER, while the tests' own calls go through Access
 * to the same registry.
 */
#include "contract_backend.h"
#include "memory_registry.h"

namespace klarix::testing {

namespace {

class MemoryBackend : public ContractBackend {
public:
    // The scratch key exists even when a test plants nothing.
    MemoryBackend() { registry_.CreateKey(kHkeyCurrentUser, kScratchPath); }
    RegistryAccess& Access() override { return registry_; }
    void PlantKey(std::string_view subkey) override {
        registry_.CreateKey(kHkeyCurrentUser, ScratchPath(subkey));
    }
    void Plant(std::string_view subkey, std::string_view name, std::uint32_t type,
               const std::vector<std::uint8_t>& data) override {
        registry_.PutValue(kHkeyCurrentUser, ScratchPath(subkey), name, type, data);
    }
    // The key below the link gives a test something that opening must not reach, as a walk stops
    // at the link.
    void PlantLink(std::string_view subkey) override {
        registry_.CreateKey(kHkeyCurrentUser, ScratchPath(subkey) + "\\inner");
        registry_.MakeLink(kHkeyCurrentUser, ScratchPath(subkey));
    }
    int OpenHandles() const override { return registry_.OpenHandleCount(); }

private:
    MemoryRegistry registry_;
};

}  // namespace

std::unique_ptr<ContractBackend> MakeMemoryBackend() {
    return std::make_unique<MemoryBackend>();
}

}  // namespace klarix::testing
