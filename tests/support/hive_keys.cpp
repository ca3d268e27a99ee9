#include "hive_keys.h"

#include <fcntl.h>
#include <hivex.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "code_page_1252.h"
#include "folded_name.h"
#include "key_path.h"

namespace klarix::testing {

RegStatus CreateHiveKey(hive::HiveRegistry& registry, const hive::HiveSet& hives, RegKey root,
                        const char* path) {
    std::vector<std::string> names;
    for (const std::string_view part : KeyPathComponents(path ? path : ""))
        names.emplace_back(part);
    hive::HiveFile* hive = nullptr;
    std::size_t first = 0;
    if (root == kHkeyLocalMachine) {
        if (names.empty() || !SameNameIgnoringCase(names[0], "Software")) return kErrorAccessDenied;
        hive = hives.software;
        first = 1;
    } else if (root == kHkeyCurrentUser) {
        hive = hives.ntuser;
    } else if (root == kHkeyClassesRoot) {
        hive = hives.usrclass;
        if (!hive) {
            hive = hives.software;
            names.insert(names.begin(), "Classes");
        }
    } else {
        return kErrorInvalidHandle;
    }
    if (!hive) return kErrorFileNotFound;
    if (!hive->Writable()) return kErrorAccessDenied;
    // Keys are added on a writable hivex handle of the hive's own, which is
    // written to the file before hivex reads it again: what the registry
    // learnt through the old read handle is forgotten.
    registry.ForgetSubkeys();
    std::string error;
    hive_h* h = hive->Builder(&error);
    if (!h) return kErrorAccessDenied;
    hive_node_h node = hivex_root(h);
    for (std::size_t i = first; i < names.size(); ++i) {
        const std::string utf8 = hive::Utf8FromWide(hive::WideFrom1252(names[i]));
        errno = 0;
        hive_node_h child = hivex_node_get_child(h, node, utf8.c_str());
        if (!child && errno != 0) return kErrorBadDb;
        if (!child) child = hivex_node_add_child(h, node, utf8.c_str());
        if (!child) return kErrorBadDb;
        node = child;
    }
    registry.ForgetSubkeys();
    return kErrorSuccess;
}

bool MakeHiveLink(const std::string& hivePath, std::string_view path, std::string_view target) {
    hive_h* h = hivex_open(hivePath.c_str(), HIVEX_OPEN_WRITE);
    if (!h) return false;
    hive_node_h node = hivex_root(h);
    for (const std::string_view part : KeyPathComponents(path)) {
        node = node ? hivex_node_get_child(h, node, std::string(part).c_str()) : 0;
    }
    std::string utf16;  // the target as Windows stores it: UTF-16LE, no terminator
    for (const char c : target) {
        utf16 += c;
        utf16 += '\0';
    }
    hive_set_value value{};
    value.key = const_cast<char*>(kSymbolicLinkValueName);
    value.t = static_cast<hive_type>(kRegLink);
    value.len = utf16.size();
    value.value = utf16.data();
    const bool set =
        node && hivex_node_set_value(h, node, &value, 0) == 0 && hivex_commit(h, nullptr, 0) == 0;
    hivex_close(h);
    if (!set) return false;
    // The key record's flags follow its size and signature; hivex's node
    // handle is the record's file offset and survives the commit.
    const int fd = ::open(hivePath.c_str(), O_RDWR);
    if (fd < 0) return false;
    unsigned char flags[2] = {};
    bool ok = ::pread(fd, flags, 2, static_cast<off_t>(node + 6)) == 2;
    flags[0] |= 0x10;
    ok = ok && ::pwrite(fd, flags, 2, static_cast<off_t>(node + 6)) == 2;
    ::close(fd);
    return ok;
}

}  // namespace klarix::testing
