#include "hive_fixture.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): POSIX declares mkdtemp here

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cell_editor.h"
#include "code_page_1252.h"
#include "empty_hive.h"
#include "folded_name.h"
#include "hive_file.h"
#include "hive_keys.h"
#include "hive_registry.h"

namespace klarix::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "klarix-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Plants `keys` below `root` of `registry`, value by value.
void Plant(hive::HiveRegistry& registry, const hive::HiveSet& hives, RegKey root,
           const std::string& prefix, const RegistrySnapshot& keys) {
    auto relativeOf = [&prefix](const std::string& path, std::string* out) {
        *out = path;
        if (prefix.empty()) return true;
        if (path.compare(0, prefix.size(), prefix) != 0) return false;
        *out = path.substr(prefix.size());
        if (!out->empty() && (*out)[0] == '\\') out->erase(0, 1);
        return true;
    };
    // Every key first, in one go through hivex; then the values, cell by cell.
    std::string relative;
    for (const auto& entry : keys) {
        if (!relativeOf(entry.first, &relative)) continue;
        Check(CreateHiveKey(registry, hives, root, relative.c_str()) == kErrorSuccess,
              "create " + entry.first);
    }
    for (const auto& [path, values] : keys) {
        if (!relativeOf(path, &relative)) continue;
        const std::string& below = relative;
        RegKey key = 0;
        Check(registry.OpenKey(root, below.c_str(), kKeyAllAccess, &key) == kErrorSuccess,
              "open " + path);
        for (const StoredValue& value : values) {
            std::vector<std::uint8_t> guarded(value.data);
            guarded.push_back(0xFF);  // no terminator for the 8-bit rule to find
            Check(registry.SetValue(key, value.name.c_str(), value.type, guarded.data(),
                                    static_cast<std::uint32_t>(value.data.size())) == kErrorSuccess,
                  "set " + path + " " + value.name);
        }
        registry.CloseKey(key);
    }
}

void Commit(hive::HiveRegistry& registry, hive::HiveFile& file) {
    std::string error;
    const std::string temp = file.Path() + ".new";
    Check(registry.ApplyChanges(file, &error) && file.CommitTo(temp, &error), error);
    fs::rename(temp, file.Path());
}

std::unique_ptr<hive::HiveFile> Fresh(const std::string& path, unsigned minor,
                                      std::vector<hive::RootValue> rootValues = {}) {
    std::string error;
    hive::EmptyHiveOptions options;
    options.minorVersion = minor;
    options.rootValues = std::move(rootValues);
    Check(hive::WriteEmptyHive(path, options, &error), error);
    auto file = hive::HiveFile::Open(path, true, &error);
    Check(file != nullptr, error);
    return file;
}

void Walk(hive_h* h, hive_node_h node, const std::string& path, bool narrow,
          RegistrySnapshot* out, const hive::CellEditor* cells = nullptr) {
    std::vector<StoredValue>& values = (*out)[path];
    values.clear();
    hive_value_h* list = hivex_node_values(h, node);
    Check(list != nullptr, "values of " + path);
    for (hive_value_h* v = list; *v; ++v) {
        StoredValue value;
        char* name = hivex_value_key(h, *v);
        Check(name != nullptr, "a value name in " + path);
        std::u16string wide;  // the whole name, a NUL in it included
        Check(hive::WideFromUtf8(std::string_view(name, hivex_value_key_len(h, *v)), &wide),
              "a value name in " + path);
        std::free(name);
        value.name = hive::Cp1252FromWide(wide);
        hive_type type;
        std::size_t length = 0;
        if (cells) {
            // The cells read by the project's own reader, not hivex.
            Check(hivex_value_type(h, *v, &type, &length) == 0, "value type in " + path);
            std::memcpy(&value.type, &type, sizeof value.type);
            std::string why;
            if (!cells->ReadData(*v, &value.data, &why)) {
                why.insert(0, "value data in " + path + ": ");
                Check(false, why);
            }
        } else {
            char* data = hivex_value_value(h, *v, &type, &length);
            Check(data != nullptr, "value data in " + path);
            std::memcpy(&value.type, &type, sizeof value.type);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            if (narrow && IsStringType(value.type)) {
                const std::string text = hive::NarrowStringData(bytes, length);
                value.data.assign(text.begin(), text.end());
            } else {
                value.data.assign(bytes, bytes + length);
            }
            std::free(data);
        }
        values.push_back(std::move(value));
    }
    std::free(list);
    hive_node_h* children = hivex_node_children(h, node);
    Check(children != nullptr, "subkeys of " + path);
    for (hive_node_h* c = children; *c; ++c) {
        char* name = hivex_node_name(h, *c);
        Check(name != nullptr, "a key name in " + path);
        std::u16string wide;
        Check(hive::WideFromUtf8(std::string_view(name, hivex_node_name_len(h, *c)), &wide),
              "a key name in " + path);
        std::free(name);
        Walk(h, *c, path + "\\" + FoldedName(hive::Cp1252FromWide(wide)), narrow, out, cells);
    }
    std::free(children);
}

void Read(const std::string& path, const std::string& prefix, bool narrow, RegistrySnapshot* out) {
    hive_h* h = hivex_open(path.c_str(), 0);
    Check(h != nullptr, path + ": hivex cannot open it");
    Walk(h, hivex_root(h), prefix, narrow, out);
    hivex_close(h);
}

}  // namespace

void WriteHives(const MemoryRegistry& registry, const std::string& software,
                const std::string& ntuser, unsigned minorVersion) {
    const RegistrySnapshot snapshot = registry.Snapshot();
    std::unique_ptr<hive::HiveFile> softwareFile, ntuserFile;
    if (!software.empty()) softwareFile = Fresh(software, minorVersion);
    if (!ntuser.empty()) ntuserFile = Fresh(ntuser, minorVersion);
    const hive::HiveSet files{softwareFile.get(), ntuserFile.get(), nullptr};
    hive::HiveRegistry hives(files);
    if (softwareFile) {
        RegistrySnapshot machine;
        for (const auto& [path, values] : snapshot) {
            if (path.rfind("hklm\\software", 0) == 0) machine[path] = values;
        }
        Plant(hives, files, kHkeyLocalMachine, "hklm", machine);
        Commit(hives, *softwareFile);
    }
    if (ntuserFile) {
        RegistrySnapshot user;
        for (const auto& [path, values] : snapshot) {
            if (path.rfind("hkcu\\", 0) == 0) user[path] = values;
        }
        Plant(hives, files, kHkeyCurrentUser, "hkcu", user);
        Commit(hives, *ntuserFile);
    }
}

void WriteHive(const std::string& path, const RegistrySnapshot& keys, unsigned minorVersion,
               std::vector<hive::RootValue> rootValues) {
    std::unique_ptr<hive::HiveFile> file = Fresh(path, minorVersion, std::move(rootValues));
    const hive::HiveSet files{nullptr, file.get(), nullptr};
    hive::HiveRegistry hives(files);
    Plant(hives, files, kHkeyCurrentUser, "", keys);
    Commit(hives, *file);
}

void ReadHive(const std::string& path, const std::string& prefix, RegistrySnapshot* out) {
    Read(path, prefix, true, out);
}

void ReadHiveRaw(const std::string& path, const std::string& prefix, RegistrySnapshot* out) {
    Read(path, prefix, false, out);
}

void ReadHiveCells(const std::string& path, const std::string& prefix, RegistrySnapshot* out) {
    const std::vector<std::uint8_t> bytes = FileBytes(path);
    Check(bytes.size() >= 0x1C, path + ": cannot read it");
    std::uint32_t minor = 0;
    std::memcpy(&minor, bytes.data() + 0x18, 4);
    hive::HiveImage image(bytes);
    hive::CellEditor cells(image, minor, 0);
    hive_h* h = hivex_open(path.c_str(), 0);
    Check(h != nullptr, path + ": hivex cannot open it");
    try {
        Walk(h, hivex_root(h), prefix, false, out, &cells);
    } catch (...) {
        hivex_close(h);
        throw;
    }
    hivex_close(h);
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace klarix::testing
