/*
 * Builds the readable name of a registry key: the root's name, then a backslash and the path.
 */
#include "registry_names.h"

namespace klarix::decorators {

const char* RootName(RegKey root) {
    switch (root) {
        case kHkeyClassesRoot: return "HKEY_CLASSES_ROOT";
        case kHkeyCurrentUser: return "HKEY_CURRENT_USER";
        case kHkeyLocalMachine: return "HKEY_LOCAL_MACHINE";
        case kHkeyUsers: return "HKEY_USERS";
        default: return "HKEY_?";
    }
}

std::string KeyName(RegKey root, std::string_view path) {
    std::string name = RootName(root);
    // A root alone gets no trailing backslash.
    if (!path.empty()) {
        name += '\\';
        name += path;
    }
    return name;
}

}  // namespace klarix::decorators
