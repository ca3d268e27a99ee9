// klarix's registry layers, each over the in-memory registry: check's
// dry run (writes recorded, not made, and seen by the reads after them) and
// fix's backed-up layer (each old value kept before its change). Both stand
// where a registry stands, so they keep the same contract.
#include "backed_up_registry.h"
#include "contract_backend.h"
#include "dry_run_registry.h"
#include "memory_registry.h"

namespace klarix::testing {

namespace {

template <typename Layer>
class LayeredBackend : public ContractBackend {
public:
    LayeredBackend() { inner_.CreateKey(kHkeyCurrentUser, kScratchPath); }
    RegistryAccess& Access() override { return layer_; }
    void PlantKey(std::string_view subkey) override {
        inner_.CreateKey(kHkeyCurrentUser, ScratchPath(subkey));
    }
    void Plant(std::string_view subkey, std::string_view name, std::uint32_t type,
               const std::vector<std::uint8_t>& data) override {
        inner_.PutValue(kHkeyCurrentUser, ScratchPath(subkey), name, type, data);
    }
    int OpenHandles() const override { return inner_.OpenHandleCount(); }

private:
    MemoryRegistry inner_;
    Layer layer_ = MakeLayer(inner_);

    static Layer MakeLayer(MemoryRegistry& inner);
};

template <>
cli::DryRunRegistry LayeredBackend<cli::DryRunRegistry>::MakeLayer(MemoryRegistry& inner) {
    return cli::DryRunRegistry(inner);
}

template <>
cli::BackedUpRegistry LayeredBackend<cli::BackedUpRegistry>::MakeLayer(MemoryRegistry& inner) {
    return cli::BackedUpRegistry(inner, nullptr);
}

}  // namespace

std::unique_ptr<ContractBackend> MakeDryRunBackend() {
    return std::make_unique<LayeredBackend<cli::DryRunRegistry>>();
}

std::unique_ptr<ContractBackend> MakeBackedUpBackend() {
    return std::make_unique<LayeredBackend<cli::BackedUpRegistry>>();
}

}  // namespace klarix::testing
