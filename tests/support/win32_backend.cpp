#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "contract_backend.h"
#include "win32_links.h"
#include "win32_registry.h"

namespace klarix::testing {

namespace {

void Check(LONG status, const char* what) {
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
    }
}

class Win32Backend : public ContractBackend {
public:
    Win32Backend() {
        Remove();
        PlantKey("");
    }
    ~Win32Backend() override { Remove(); }

    // The target is a key of the backend's own below HKLM\Software, so that
    // even a link left over from a crashed run leads nowhere else.
    void PlantLink(std::string_view subkey) override {
        HKEY key = nullptr;
        Check(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLinkTargetInner, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              "RegCreateKeyExA");
        RegCloseKey(key);
        const std::wstring path = Wide(ScratchPath(subkey));
        Check(CreateRegistryLink(HKEY_CURRENT_USER, path.c_str(), kLinkTarget),
              "CreateRegistryLink");
        links_.push_back(path);
    }
    RegistryAccess& Access() override { return registry_; }

    void PlantKey(std::string_view subkey) override {
        HKEY key = nullptr;
        Check(RegCreateKeyExA(HKEY_CURRENT_USER, ScratchPath(subkey).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              "RegCreateKeyExA");
        RegCloseKey(key);
    }

    void Plant(std::string_view subkey, std::string_view name, std::uint32_t type,
               const std::vector<std::uint8_t>& data) override {
        HKEY key = nullptr;
        Check(RegCreateKeyExA(HKEY_CURRENT_USER, ScratchPath(subkey).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              "RegCreateKeyExA");
        // A byte that is not NUL after the data keeps RegSetValueExA from
        // counting a terminator the data was meant to lack.
        std::vector<std::uint8_t> guarded(data);
        guarded.push_back(0xFF);
        const std::string valueName(name);
        const LONG status = RegSetValueExA(key, valueName.c_str(), 0, type, guarded.data(),
                                           static_cast<DWORD>(data.size()));
        RegCloseKey(key);
        Check(status, "RegSetValueExA");
    }

    int OpenHandles() const override { return -1; }

private:
    static constexpr char kLinkTargetInner[] = "Software\\VorbelKlarixContractTarget\\inner";
    static constexpr wchar_t kLinkTarget[] =
        L"\\Registry\\Machine\\Software\\VorbelKlarixContractTarget";

    static std::wstring Wide(const std::string& text) { return {text.begin(), text.end()}; }

    // Links first, as themselves: deleting the tree through a link would
    // delete what it points to.
    void Remove() {
        for (const std::wstring& link : links_) DeleteRegistryLink(HKEY_CURRENT_USER, link.c_str());
        links_.clear();
        RemoveTree();
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\VorbelKlarixContractTarget");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\VorbelKlarixContractTarget");
    }

    static void RemoveTree() {
        const LONG status = RegDeleteTreeA(HKEY_CURRENT_USER, kScratchPath);
        if (status == ERROR_SUCCESS) RegDeleteKeyA(HKEY_CURRENT_USER, kScratchPath);
    }

    Win32Registry registry_;
    std::vector<std::wstring> links_;
};

}  // namespace

std::unique_ptr<ContractBackend> MakeWin32Backend() {
    return std::make_unique<Win32Backend>();
}

}  // namespace klarix::testing
