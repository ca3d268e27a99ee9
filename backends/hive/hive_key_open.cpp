// Opening keys across the installation's hives: the roots mapped the way
// Windows maps them, and the three ways down from a key (below
// HKEY_CLASSES_ROOT, below HKEY_LOCAL_MACHINE itself, within one hive).
#include <hivex.h>

#include <string_view>

#include "classes_root.h"
#include "code_page_1252.h"
#include "hive_key_path.h"
#include "hive_registry.h"
#include "hive_subkeys.h"

namespace klarix::hive {

namespace {

constexpr char16_t kSoftware[] = u"Software";
constexpr char16_t kClasses[] = u"Classes";

}  // namespace

// Turns a handle into its key and access. The three roots are worked out anew from the loaded
// hives on each call and carry full access; other handles come from the table. Use *key only on
// success, as it can already hold a zero node when kErrorBadDb is returned.
RegStatus HiveRegistry::Resolve(RegKey handle, Key* key, std::uint32_t* access) const {
    *access = kKeyAllAccess;
    switch (handle) {
        case kHkeyLocalMachine: *key = Key{}; return kErrorSuccess;
        case kHkeyCurrentUser:
            if (!hives_.ntuser) return kErrorFileNotFound;
            *key = Key{Space::Hive, hives_.ntuser, hivex_root(hives_.ntuser->Handle()), {}, {}};
            return key->node ? kErrorSuccess : kErrorBadDb;
        case kHkeyClassesRoot: {
            Key classes;
            classes.space = Space::Classes;
            // The root of the merged view is a single node here: the user's hive if there is one,
            // else SOFTWARE's Classes key. Opens below the root do not depend on this choice,
            // because OpenInClasses searches the sources itself.
            if (hives_.usrclass) {
                classes.hive = hives_.usrclass;
                classes.node = hivex_root(hives_.usrclass->Handle());
            } else if (hives_.software) {
                hive_h* h = hives_.software->Handle();
                const hive_node_h root = hivex_root(h);
                // Find returns false when the hive cannot be read. A missing child is a success
                // that leaves the node 0, and the check below turns that into file not found.
                if (!root || !children_->Find(h, root, kClasses, &classes.node)) return kErrorBadDb;
                classes.hive = hives_.software;
            }
            if (!classes.node) return kErrorFileNotFound;
            *key = std::move(classes);
            return kErrorSuccess;
        }
        default: break;
    }
    const HandleTable::Open* open = handles_.Find(handle);
    if (!open) return kErrorInvalidHandle;
    *key = open->key;
    *access = open->access;
    return kErrorSuccess;
}

RegStatus HiveRegistry::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                RegKey* out) {
    // Past this check *out is zeroed first, so a later failure leaves 0 there, which lies below
    // the first handle, 0x1000.
    if (!out) return kErrorInvalidParameter;
    *out = 0;
    Key parent;
    std::uint32_t parentAccess = 0;
    const std::string_view path = subkey ? subkey : "";
    // A missing hive behind a root is a missing key, not a bad handle.
    RegStatus status = Resolve(root, &parent, &parentAccess);
    // HKEY_CLASSES_ROOT is let through although its own node is missing, since the search further
    // down gives the status that counts. This comes before the path check, so a missing user hive
    // is reported even for a path with a leading backslash.
    if (status == kErrorFileNotFound && IsRoot(root) && root != kHkeyClassesRoot) return status;
    if (!path.empty() && path.front() == '\\') return kErrorBadPathname;
    const std::vector<std::u16string> parts = Components(path);

    Key target;
    // A key below HKEY_CLASSES_ROOT is opened by its full path from the top, not from the parent's
    // node, because parent and child may lie in different hives. A parent at .txt and the subkey
    // shell give the path .txt, shell.
    if (root == kHkeyClassesRoot || (status == kErrorSuccess && parent.space == Space::Classes)) {
        std::vector<std::u16string> full =
            root == kHkeyClassesRoot ? std::vector<std::u16string>{} : parent.classesPath;
        full.insert(full.end(), parts.begin(), parts.end());
        status = OpenInClasses(full, &target);
    } else if (status != kErrorSuccess) {
        return status;
    } else if (parent.space == Space::Machine) {
        status = OpenBelowMachine(parts, &target);
    } else {
        status = OpenInHive(parent, parts, &target);
    }
    if (status != kErrorSuccess) return status;
    *out = handles_.Add(std::move(target), access);
    return kErrorSuccess;
}

// Below HKEY_CLASSES_ROOT every open looks for the whole path below the root
// in each source of the merged view, in the order the view takes them: the
// user's classes are UsrClass.dat, the machine's SOFTWARE's Classes key.
RegStatus HiveRegistry::OpenInClasses(const std::vector<std::u16string>& full, Key* target) {
    RegKey source = 0;
    // The callback tries the path in one source and sets the target only on success, so a source
    // that lacks the key leaves no trace in it.
    return FindInClassesRoot(
        [&](RegKey root) -> RegStatus {
            HiveFile* hive = root == kHkeyCurrentUser ? hives_.usrclass : hives_.software;
            if (!hive) return kErrorFileNotFound;
            hive_h* h = hive->Handle();
            hive_node_h classes = hivex_root(h);
            // The root of UsrClass.dat is already the classes key, while in SOFTWARE the walk has
            // to start one level down, at Classes.
            if (hive == hives_.software) {
                if (!children_->Find(h, classes, kClasses, &classes)) return kErrorBadDb;
                if (!classes) return kErrorFileNotFound;
            }
            hive_node_h node = 0;
            const RegStatus status = Descend(*children_, *hive, classes, full, 0, &node);
            // The full path stays with the key so that a later open below it can search the
            // sources again from the top.
            if (status == kErrorSuccess) *target = Key{Space::Classes, hive, node, full, {}};
            return status;
        },
        &source);
}

// HKEY_LOCAL_MACHINE itself, or a key below its Software: the SOFTWARE hive.
RegStatus HiveRegistry::OpenBelowMachine(const std::vector<std::u16string>& parts, Key* target) {
    if (parts.empty()) {
        *target = Key{};
        return kErrorSuccess;
    }
    // Software is the one name served below HKEY_LOCAL_MACHINE, in any letter case; SYSTEM, for
    // example, is file not found.
    if (!hives_.software || !SameNameIgnoringCase(parts[0], kSoftware)) return kErrorFileNotFound;
    hive_h* h = hives_.software->Handle();
    hive_node_h node = 0;
    // The walk starts at component 1 because Software is the hive's root itself: for
    // Software\Foo\Bar it looks up Foo, then Bar.
    const RegStatus status = Descend(*children_, *hives_.software, hivex_root(h), parts, 1, &node);
    if (status == kErrorSuccess) *target = Key{Space::Hive, hives_.software, node, {}, {}};
    return status;
}

// A key below a key of one hive; below HKEY_CURRENT_USER\Software\Classes
// that is the user's UsrClass.dat.
RegStatus HiveRegistry::OpenInHive(const Key& parent, const std::vector<std::u16string>& parts,
                                   Key* target) {
    hive_node_h node = 0;
    // The test takes the parent's path and the new parts together, as Software\Classes may be
    // split between them in any way. With the parent at Software and the parts Classes, .txt, the
    // joined path has three components, and the walk from index 2 looks up just .txt in
    // UsrClass.dat.
    if (parent.hive == hives_.ntuser && hives_.usrclass && IsUserClasses(parent.userPath, parts)) {
        std::vector<std::u16string> full = parent.userPath;
        full.insert(full.end(), parts.begin(), parts.end());
        hive_h* h = hives_.usrclass->Handle();
        const RegStatus status =
            Descend(*children_, *hives_.usrclass, hivex_root(h), full, 2, &node);
        // The key now belongs to UsrClass.dat and needs no user path: later opens below it stay in
        // that hive.
        if (status == kErrorSuccess) *target = Key{Space::Hive, hives_.usrclass, node, {}, {}};
        return status;
    }
    // With no parts the walk ends where it starts, so the parent's own node is opened again.
    const RegStatus status = Descend(*children_, *parent.hive, parent.node, parts, 0, &node);
    if (status != kErrorSuccess) return status;
    *target = Key{Space::Hive, parent.hive, node, {}, {}};
    // Without this path a later open could not tell that it crosses into Software\Classes. Opening
    // Software from the root stores that one component, and opening Classes below that handle is
    // then sent to UsrClass.dat.
    if (parent.hive == hives_.ntuser) {
        target->userPath = parent.userPath;
        target->userPath.insert(target->userPath.end(), parts.begin(), parts.end());
    }
    return kErrorSuccess;
}

}  // namespace klarix::hive
