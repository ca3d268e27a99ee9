/*
 * Turns registry snapshots into hive files and hive files back into snapshots. Building has a
 * fixed order: an empty hive is written, AddHiveKeys creates the keys through a hivex handle it
 * closes on return, and only then is the file opened as a HiveFile, given its values and replaced
 * by its committed copy. Reading is one recursive walk over hivex nodes, with switches for
 * narrowed strings, raw bytes, or data taken through a CellEditor. Failures along both paths are
 * raised by Check as std::runtime_error.
 */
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
    // mkdtemp overwrites the six X characters in the buffer it is given, so the pattern must be
    // writable and path_ may be set only after the call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The overload taking an error code reports a failed removal there instead of throwing, since
    // an exception leaving a destructor would end the test program.
    fs::remove_all(path_, ignored);
}

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// The keys of `keys` named `prefix` + path, by that path.
std::vector<std::pair<std::string, const std::vector<StoredValue>*>> KeysBelow(
    const std::string& prefix, const RegistrySnapshot& keys) {
    // The pairs hold pointers into `keys`, so the snapshot must outlive the result and stay
    // unchanged while it is used.
    std::vector<std::pair<std::string, const std::vector<StoredValue>*>> below;
    for (const auto& [path, values] : keys) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string relative = path.substr(prefix.size());
        // With prefix "hkcu", the path "hkcu\software\x" becomes "software\x" and "hkcu" itself
        // becomes "", the root. An empty prefix matches every path, and a leading backslash is
        // still taken off.
        if (!relative.empty() && relative[0] == '\\') relative.erase(0, 1);
        below.emplace_back(std::move(relative), &values);
    }
    return below;
}

// The path below the hive's root of the key `root`\`path`: below
// HKEY_LOCAL_MACHINE the SOFTWARE hive's root is Software.
std::string InHive(RegKey root, const std::string& path) {
    if (root != kHkeyLocalMachine) return path;
    const std::size_t slash = path.find('\\');
    Check(SameNameIgnoringCase(path.substr(0, slash), "software"), path + ": not in SOFTWARE");
    // Without a backslash, find gives npos, so the check above sees the whole path. "software"
    // then maps to "", the hive's root, and "software\x" maps to "x".
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

void Commit(hive::HiveRegistry& registry, hive::HiveFile& file) {
    std::string error;
    const std::string temp = file.Path() + ".new";
    // Check takes `error` by reference and reads it only once both calls have had their chance to
    // fill it, so the exception carries the text of the one that failed.
    Check(registry.ApplyChanges(file, &error) && file.CommitTo(temp, &error), error);
    // The new file lies beside the old one, which keeps the rename within one file system, where
    // it replaces the old file in a single step.
    fs::rename(temp, file.Path());
}

// Writes the hive at `path` that `root` of the offline registry maps to,
// holding the keys of `keys` named `prefix` + their path below `root`: an
// empty hive, every key in one go through hivex, then the values cell by
// cell through the hive registry, as the repair writes them.
void Build(const std::string& path, unsigned minor, std::vector<hive::RootValue> rootValues,
           RegKey root, const std::string& prefix, const RegistrySnapshot& keys) {
    std::string error;
    hive::EmptyHiveOptions options;
    options.minorVersion = minor;
    options.rootValues = std::move(rootValues);
    Check(hive::WriteEmptyHive(path, options, &error), error);
    const auto below = KeysBelow(prefix, keys);
    std::vector<std::string> inHive;
    inHive.reserve(below.size());
    // hivex needs paths counted from the hive's root, while OpenKey further down gets the path as
    // it stands below `root`. For the SOFTWARE hive these are "x" and "software\x".
    for (const auto& key : below) inHive.push_back(InHive(root, key.first));
    AddHiveKeys(path, inHive);

    const std::unique_ptr<hive::HiveFile> file = hive::HiveFile::Open(path, true, &error);
    Check(file != nullptr, error);
    // One of the two slots is filled, with a plain pointer. `file` keeps ownership and is declared
    // before the registry, so it is destroyed after it.
    hive::HiveSet files;
    (root == kHkeyLocalMachine ? files.software : files.ntuser) = file.get();
    hive::HiveRegistry registry(files);
    for (const auto& [relative, values] : below) {
        RegKey key = 0;
        Check(registry.OpenKey(root, relative.c_str(), kKeyAllAccess, &key) == kErrorSuccess,
              "open " + relative);
        for (const StoredValue& value : *values) {
            // The buffer is one byte longer than the size passed on: 4 bytes of data give a buffer
            // of 5 and a size of 4. It is therefore never empty, and its pointer is valid even for
            // a value without data.
            std::vector<std::uint8_t> guarded(value.data);
            guarded.push_back(0xFF);  // no terminator for the 8-bit rule to find
            Check(registry.SetValue(key, value.name.c_str(), value.type, guarded.data(),
                                    static_cast<std::uint32_t>(value.data.size())) == kErrorSuccess,
                  "set " + relative + " " + value.name);
        }
        registry.CloseKey(key);
    }
    Commit(registry, *file);
}

void Walk(hive_h* h, hive_node_h node, const std::string& path, bool narrow,
          RegistrySnapshot* out, const hive::CellEditor* cells = nullptr) {
    std::vector<StoredValue>& values = (*out)[path];
    // Assigning the path starts it afresh, so reading into a snapshot that already has this key
    // replaces its values instead of adding to them. A key without values still gets an entry,
    // with an empty list.
    values.clear();
    hive_value_h* list = hivex_node_values(h, node);
    Check(list != nullptr, "values of " + path);
    // hivex ends its handle lists with a zero. A null list means failure, while a key with no
    // values gives a list that holds just the zero.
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
            // A hive can store any 32-bit type number, also one outside hive_type's enumerators,
            // so the bytes are copied rather than the enumeration value converted. The hivex
            // branch below does the same.
            std::memcpy(&value.type, &type, sizeof value.type);
            std::string why;
            // The hivex value handle goes to the cell reader unchanged, so the image behind
            // `cells` must hold the same file that `h` has open.
            if (!cells->ReadData(*v, &value.data, &why)) {
                why.insert(0, "value data in " + path + ": ");
                Check(false, why);
            }
        } else {
            char* data = hivex_value_value(h, *v, &type, &length);
            Check(data != nullptr, "value data in " + path);
            std::memcpy(&value.type, &type, sizeof value.type);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            // Only string types are narrowed, and only on request. Binary data and numbers keep
            // their exact bytes in both modes.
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
        // The separator is added even below an empty prefix, so the root is then stored as "" and
        // its child x as "\x". KeysBelow accepts that form by dropping the leading backslash.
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
    if (!software.empty()) {
        RegistrySnapshot machine;
        for (const auto& [path, values] : snapshot) {
            // rfind from position 0 is a starts-with test. There is no closing backslash in the
            // pattern, so the Software key itself is kept along with the keys below it.
            if (path.rfind("hklm\\software", 0) == 0) machine[path] = values;
        }
        Build(software, minorVersion, {}, kHkeyLocalMachine, "hklm", machine);
    }
    if (!ntuser.empty()) {
        RegistrySnapshot user;
        for (const auto& [path, values] : snapshot) {
            // Here the pattern ends in a backslash, so the entry "hkcu" itself, and any values in
            // it, are left out of the file.
            if (path.rfind("hkcu\\", 0) == 0) user[path] = values;
        }
        Build(ntuser, minorVersion, {}, kHkeyCurrentUser, "hkcu", user);
    }
}

void WriteHive(const std::string& path, const RegistrySnapshot& keys, unsigned minorVersion,
               std::vector<hive::RootValue> rootValues) {
    // The paths already count from the hive's root, and kHkeyCurrentUser is the root for which
    // InHive returns them unchanged.
    Build(path, minorVersion, std::move(rootValues), kHkeyCurrentUser, "", keys);
}

void ReadHive(const std::string& path, const std::string& prefix, RegistrySnapshot* out) {
    Read(path, prefix, true, out);
}

void ReadHiveRaw(const std::string& path, const std::string& prefix, RegistrySnapshot* out) {
    Read(path, prefix, false, out);
}

void ReadHiveCells(const std::string& path, const std::string& prefix, RegistrySnapshot* out) {
    const std::vector<std::uint8_t> bytes = FileBytes(path);
    // The minor version takes 4 bytes at 0x18, so 0x18 + 4 = 0x1C bytes must be present before it
    // is copied. A file that cannot be opened gives no bytes and stops here too.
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
    // The stream buffer iterator takes every byte, white space included, up to the default-built
    // end iterator. A file that cannot be opened gives an empty vector, not an exception.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace klarix::testing
