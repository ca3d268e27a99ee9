#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): POSIX declares mkdtemp here

#include <filesystem>
#include <stdexcept>

#include "contract_backend.h"
#include "empty_hive.h"
#include "hive_keys.h"
#include "hive_file.h"
#include "hive_registry.h"

namespace klarix::testing {

namespace {

using hive::HiveFile;
using hive::HiveRegistry;

// The contract over hive files: a SOFTWARE hive with its Classes key and an
// NTUSER.DAT in a directory of their own. Whatever is planted is written to
// the files and read back through hivex before the test looks at it, so the
// test sees what the files hold, not what the backend remembers.
class HiveBackend : public ContractBackend {
public:
    HiveBackend() {
        std::string pattern = (std::filesystem::temp_directory_path() / "klarix-hive-XXXXXX");
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        software_ = (dir_ / "SOFTWARE").string();
        ntuser_ = (dir_ / "NTUSER.DAT").string();
        std::string error;
        if (!hive::WriteEmptyHive(software_, {}, &error) ||
            !hive::WriteEmptyHive(ntuser_, {}, &error)) {
            throw std::runtime_error(error);
        }
        AddHiveKeys(software_, {"Classes"});
        AddHiveKeys(ntuser_, {kScratchPath});
        Open();
    }
    ~HiveBackend() override {
        registry_.reset();
        softwareFile_.reset();
        ntuserFile_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    RegistryAccess& Access() override { return *registry_; }

    void PlantKey(std::string_view subkey) override { AddUserKey(ScratchPath(subkey)); }

    void Plant(std::string_view subkey, std::string_view name, std::uint32_t type,
               const std::vector<std::uint8_t>& data) override {
        const std::string path = ScratchPath(subkey);
        AddUserKey(path);
        RegKey key = 0;
        Check(registry_->OpenKey(kHkeyCurrentUser, path.c_str(), kKeyAllAccess, &key), "open");
        // A byte that is not NUL after the data keeps the 8-bit rule from
        // counting a terminator the data was meant to lack.
        std::vector<std::uint8_t> guarded(data);
        guarded.push_back(0xFF);
        const std::string valueName(name);
        const RegStatus status = registry_->SetValue(key, valueName.c_str(), type, guarded.data(),
                                                     static_cast<std::uint32_t>(data.size()));
        registry_->CloseKey(key);
        Check(status, "set value");
        Reload();
    }

    // The key keeps a subkey of its own: offline nothing is followed, so
    // that is the key an open that ignored the link would find.
    void PlantLink(std::string_view subkey) override {
        const std::string path = ScratchPath(subkey);
        PlantKey(std::string(subkey) + "\\inner");
        Close();
        if (!MakeHiveLink(ntuser_, path, "\\Registry\\Machine\\Software\\Classes")) {
            throw std::runtime_error("cannot make " + path + " a link");
        }
        Open();
    }

    int OpenHandles() const override { return registry_->OpenHandleCount(); }

private:
    static void Check(RegStatus status, const char* what) {
        if (status != kErrorSuccess) {
            throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
        }
    }

    void Open() {
        std::string error;
        softwareFile_ = HiveFile::Open(software_, true, &error);
        ntuserFile_ = HiveFile::Open(ntuser_, true, &error);
        if (!softwareFile_ || !ntuserFile_) throw std::runtime_error(error);
        registry_ = std::make_unique<HiveRegistry>(Hives());
    }

    hive::HiveSet Hives() const { return {softwareFile_.get(), ntuserFile_.get(), nullptr}; }

    // Writes both hives and closes them.
    void Close() {
        for (HiveFile* file : {softwareFile_.get(), ntuserFile_.get()}) {
            std::string error;
            const std::string temp = file->Path() + ".new";
            if (!registry_->ApplyChanges(*file, &error) || !file->CommitTo(temp, &error)) {
                throw std::runtime_error(error);
            }
            std::filesystem::rename(temp, file->Path());
        }
        registry_.reset();
        softwareFile_.reset();
        ntuserFile_.reset();
    }

    // Writes both hives and opens them again, unless the test holds a key
    // open (it then goes on with what is in memory).
    void Reload() {
        if (registry_->OpenHandleCount() != 0) return;
        Close();
        Open();
    }

    // Adds HKEY_CURRENT_USER\path to NTUSER.DAT through hivex, while the
    // hives are closed: a key is planted only while the test holds none open.
    void AddUserKey(const std::string& path) {
        if (registry_->OpenHandleCount() != 0) {
            throw std::runtime_error("a key is planted only while no key is open");
        }
        Close();
        AddHiveKeys(ntuser_, {path});
        Open();
    }

    std::filesystem::path dir_;
    std::string software_, ntuser_;
    std::unique_ptr<HiveFile> softwareFile_, ntuserFile_;
    std::unique_ptr<HiveRegistry> registry_;
};

}  // namespace

std::unique_ptr<ContractBackend> MakeHiveBackend() {
    return std::make_unique<HiveBackend>();
}

}  // namespace klarix::testing
