#include "hive_keys.h"

#include <hivex.h>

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

}  // namespace klarix::testing
