// klarix's registry layers, each over the in-memory registry: check's
// dry run (writes recorded, not made, and seen by the reads after them) and
// fix's backed-up layer (each old value kept before its change). Both stand
// where a registry stands, so they keep the same contract.
#include "backed_up_registry.h"
#include "contract_backend.h"
#include "dry_run_registry.h"

namespace klarix::testing {

namespace {

// Plants through the in-memory backend; the contract runs over the layer.
template <typename Layer>
class LayeredBackend : public ContractBackend {
public:
    template <typename... Extra>
    explicit LayeredBackend(Extra... extra) : layer_(inner_->Access(), extra...) {}
    RegistryAccess& Access() override { return layer_; }
    void PlantKey(std::string_view subkey) override { inner_->PlantKey(subkey); }
    void Plant(std::string_view subkey, std::string_view name, std::uint32_t type,
               const std::vector<std::uint8_t>& data) override {
        inner_->Plant(subkey, name, type, data);
    }
    void PlantLink(std::string_view subkey) override { inner_->PlantLink(subkey); }
    int OpenHandles() const override { return inner_->OpenHandles(); }

private:
    std::unique_ptr<ContractBackend> inner_ = MakeMemoryBackend();
    Layer layer_;
};

}  // namespace

std::unique_ptr<ContractBackend> MakeDryRunBackend() {
    return std::make_unique<LayeredBackend<decorators::DryRunRegistry>>();
}

std::unique_ptr<ContractBackend> MakeBackedUpBackend() {
    return std::make_unique<LayeredBackend<decorators::BackedUpRegistry>>(nullptr);
}

}  // namespace klarix::testing
