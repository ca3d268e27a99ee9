/*
 * Keeps a registry as a tree of nodes and answers the Windows registry calls over it. Tests seed
 * and inspect the tree by root and path, past access rights, links and call counts. The registry
 * calls instead start with BeginCall, which counts them, runs the hook and may give a planted
 * fault, and then resolve their handle to a node. A handle shares ownership of its node, so a
 * removed key outlives its place in the tree and calls on it can answer kErrorKeyDeleted. Key
 * names are matched without regard to case.
 */
#include "memory_registry.h"

#include <algorithm>
#include <cstring>

#include "classes_root.h"
#include "folded_name.h"
#include "key_path.h"
#include "value_hand_out.h"

namespace klarix {

struct MemoryRegistry::Node {
    std::string name;
    std::vector<std::shared_ptr<Node>> children;
    ValueList values;
    // Access bits that OpenKey refuses on this key; the keys below it do not inherit them.
    std::uint32_t deniedRights = 0;
    // Set when the key leaves the tree, for the handles that still hold the node.
    bool removed = false;
    // A link has no target here: Descend just stops at it.
    bool link = false;
};

namespace {

using Node = MemoryRegistry::Node;

// HKEY_LOCAL_MACHINE\Software as a 32-bit process on 64-bit Windows sees it:
// everything but the shared Classes lies under Wow6432Node.
bool Wow64Redirected(std::string_view path, std::string* redirected) {
    const std::vector<std::string_view> parts = KeyPathComponents(path);
    if (parts.empty() || !SameNameIgnoringCase(parts[0], "Software")) return false;
    // Wow6432Node in the path already names the 32-bit view, and redirecting it again would double
    // the component.
    if (parts.size() >= 2 &&
        (SameNameIgnoringCase(parts[1], "Classes") || SameNameIgnoringCase(parts[1], "Wow6432Node")))
        return false;
    *redirected = "Software\\Wow6432Node";
    // Starts at 1 because the prefix already stands for the first component: Software\Foo\Run
    // becomes Software\Wow6432Node\Foo\Run, and Software alone becomes Software\Wow6432Node.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        *redirected += '\\';
        *redirected += parts[i];
    }
    return true;
}

std::shared_ptr<Node> Child(const Node& node, std::string_view name) {
    for (const auto& child : node.children) {
        if (SameNameIgnoringCase(child->name, name)) return child;
    }
    return nullptr;
}

// Walks `path` down from `*node`; a registry link on the way stops the walk.
RegStatus Descend(std::string_view path, std::shared_ptr<Node>* node) {
    for (std::string_view part : KeyPathComponents(path)) {
        *node = Child(**node, part);
        // On failure `*node` is no longer the start: it is null here, or the link itself below.
        if (!*node) return kErrorFileNotFound;
        // The last component is checked too, so opening the link itself is refused like opening a
        // key beneath it.
        if ((*node)->link) return kErrorStoppedOnSymlink;
    }
    return kErrorSuccess;
}

// Marks the whole subtree, because a handle to a key further down is checked against that key's
// own flag alone.
void MarkRemoved(Node& node) {
    node.removed = true;
    for (const auto& child : node.children) MarkRemoved(*child);
}

// Child names go in folded, so that the spelling of a key does not make two snapshots differ.
// Values keep their stored names and order.
void Collect(const Node& node, const std::string& path, RegistrySnapshot& out) {
    out[path] = node.values.List();
    for (const auto& child : node.children)
        Collect(*child, path + "\\" + FoldedName(child->name), out);
}

}  // namespace

const char* RegistryOperationName(RegistryOperation operation) {
    switch (operation) {
        case RegistryOperation::OpenKey: return "OpenKey";
        case RegistryOperation::QueryValue: return "QueryValue";
        case RegistryOperation::SetValue: return "SetValue";
        case RegistryOperation::EnumValue: return "EnumValue";
        case RegistryOperation::DeleteValue: return "DeleteValue";
        case RegistryOperation::CloseKey: return "CloseKey";
    }
    return "?";
}

// Adds the one terminating zero that the stored size counts: "abc" gives 4 bytes.
std::vector<std::uint8_t> StringData(std::string_view text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

MemoryRegistry::MemoryRegistry()
    : machine_(std::make_shared<Node>()),
      user_(std::make_shared<Node>()),
      users_(std::make_shared<Node>()) {
    machine_->name = "HKLM";
    user_->name = "HKCU";
    users_->name = "HKU";
    // HKEY_CLASSES_ROOT resolves to this key, so it must exist before that root is used. It
    // therefore shows in a snapshot even when nothing was seeded.
    CreateKey(kHkeyLocalMachine, "Software\\Classes");
}

MemoryRegistry::~MemoryRegistry() = default;

// Null for anything but a root, which is how Resolve and CloseKey tell a root from an opened
// handle.
std::shared_ptr<Node> MemoryRegistry::RootNode(RegKey root) const {
    switch (root) {
        case kHkeyLocalMachine: return machine_;
        case kHkeyCurrentUser: return user_;
        case kHkeyUsers: return users_;
        // This is the machine's half alone; OpenKey goes through DescendInClasses to look in each
        // source.
        case kHkeyClassesRoot: {
            auto software = Child(*machine_, "Software");
            return software ? Child(*software, "Classes") : nullptr;
        }
        default: return nullptr;
    }
}

// Unlike Descend it walks on through links, so a test can inspect what lies below one. An unknown
// root or a missing component gives null.
std::shared_ptr<Node> MemoryRegistry::FindNode(RegKey root, std::string_view path) const {
    std::shared_ptr<Node> node = RootNode(root);
    for (std::string_view part : KeyPathComponents(path)) {
        if (!node) return nullptr;
        node = Child(*node, part);
    }
    return node;
}

// Creates whatever is missing on the way and returns the last node. An existing key keeps its
// first spelling, and matching through Child keeps two names that differ only in case from
// becoming siblings. Null only for an unknown root.
std::shared_ptr<Node> MemoryRegistry::MakeNode(RegKey root, std::string_view path) {
    std::shared_ptr<Node> node = RootNode(root);
    if (!node) return nullptr;
    for (std::string_view part : KeyPathComponents(path)) {
        std::shared_ptr<Node> child = Child(*node, part);
        if (!child) {
            child = std::make_shared<Node>();
            child->name = std::string(part);
            node->children.push_back(child);
        }
        node = child;
    }
    return node;
}

void MemoryRegistry::CreateKey(RegKey root, std::string_view path) {
    MakeNode(root, path);
}

void MemoryRegistry::PutValue(RegKey root, std::string_view path, std::string_view name,
                              std::uint32_t type, std::vector<std::uint8_t> data) {
    std::shared_ptr<Node> node = MakeNode(root, path);
    if (!node) return;
    node->values.Put(StoredValue{std::string(name), type, std::move(data)});
}

void MemoryRegistry::PutString(RegKey root, std::string_view path, std::string_view name,
                               std::string_view text, std::uint32_t type) {
    PutValue(root, path, name, type, StringData(text));
}

void MemoryRegistry::PutDword(RegKey root, std::string_view path, std::string_view name,
                              std::uint32_t number) {
    std::vector<std::uint8_t> data(4);
    // Copies the number in the host's byte order, which on a little-endian machine is the
    // registry's: 1 is stored as 01 00 00 00.
    std::memcpy(data.data(), &number, 4);
    PutValue(root, path, name, kRegDword, std::move(data));
}

bool MemoryRegistry::RemoveValue(RegKey root, std::string_view path, std::string_view name) {
    std::shared_ptr<Node> node = FindNode(root, path);
    return node && node->values.Erase(name);
}

bool MemoryRegistry::RemoveKey(RegKey root, std::string_view path) {
    const std::vector<std::string_view> parts = KeyPathComponents(path);
    // A path without components names the root itself, which cannot be removed.
    if (parts.empty()) return false;
    std::shared_ptr<Node> parent = RootNode(root);
    for (std::size_t i = 0; parent && i + 1 < parts.size(); ++i) parent = Child(*parent, parts[i]);
    if (!parent) return false;
    auto& children = parent->children;
    const auto it = std::find_if(children.begin(), children.end(), [&](const auto& child) {
        return SameNameIgnoringCase(child->name, parts.back());
    });
    if (it == children.end()) return false;
    // Marking comes before the erase, which invalidates the iterator and may free the node if no
    // handle holds it.
    MarkRemoved(**it);
    children.erase(it);
    return true;
}

// Makes the key if it is missing, and leaves any keys below it in place.
void MemoryRegistry::MakeLink(RegKey root, std::string_view path) {
    if (std::shared_ptr<Node> node = MakeNode(root, path)) node->link = true;
}

// Rights add up over several calls. They are checked when a key is opened, so a handle opened
// earlier keeps what it was given.
void MemoryRegistry::DenyAccess(RegKey root, std::string_view path, std::uint32_t rights) {
    if (std::shared_ptr<Node> node = MakeNode(root, path)) node->deniedRights |= rights;
}

bool MemoryRegistry::HasKey(RegKey root, std::string_view path) const {
    return FindNode(root, path) != nullptr;
}

std::optional<StoredValue> MemoryRegistry::GetValue(RegKey root, std::string_view path,
                                                    std::string_view name) const {
    std::shared_ptr<Node> node = FindNode(root, path);
    if (!node) return std::nullopt;
    if (const StoredValue* value = node->values.Find(name)) return *value;
    return std::nullopt;
}

std::vector<StoredValue> MemoryRegistry::Values(RegKey root, std::string_view path) const {
    std::shared_ptr<Node> node = FindNode(root, path);
    return node ? node->values.List() : std::vector<StoredValue>{};
}

// Returns copies, so a snapshot taken before a change can be compared with one taken after it.
// HKEY_CLASSES_ROOT has no entries of its own, as its machine keys appear under hklm.
RegistrySnapshot MemoryRegistry::Snapshot() const {
    RegistrySnapshot snapshot;
    Collect(*machine_, "hklm", snapshot);
    Collect(*user_, "hkcu", snapshot);
    // Only tests that load other users' hives seed HKEY_USERS.
    if (!users_->children.empty()) Collect(*users_, "hku", snapshot);
    return snapshot;
}

int MemoryRegistry::OpenHandleCount() const {
    return static_cast<int>(handles_.size());
}

// Failed calls count as well, since BeginCall counts before anything is checked.
std::uint64_t MemoryRegistry::CallCount(RegistryOperation operation) const {
    return calls_[static_cast<std::size_t>(operation)];
}

std::uint64_t MemoryRegistry::TotalCalls() const {
    std::uint64_t total = 0;
    for (std::uint64_t count : calls_) total += count;
    return total;
}

// Planted faults stay, and their indexes count from here again: a fault at index 0 hits the next
// call of its operation.
void MemoryRegistry::ResetCallCounts() {
    calls_.fill(0);
}

// The index starts at 0 and counts calls of this operation alone: SetValue with index 2 fails the
// third SetValue. If two faults name the same call, the one planted first wins.
void MemoryRegistry::FailCall(RegistryOperation operation, std::uint64_t callIndex,
                              RegStatus status) {
    faults_.push_back(Fault{operation, callIndex, status});
}

void MemoryRegistry::ClearFaults() {
    faults_.clear();
}

void MemoryRegistry::SetCallHook(CallHook hook) {
    hook_ = std::move(hook);
}

// Must come first in each registry call, so that a planted fault leaves the tree as it was.
// CloseKey is the one that still does its work.
std::optional<RegStatus> MemoryRegistry::BeginCall(RegistryOperation operation) {
    const std::uint64_t index = calls_[static_cast<std::size_t>(operation)]++;
    // The hook runs before the faults are searched, so a fault it plants for this very index takes
    // effect at once.
    if (hook_) hook_(operation, index);
    for (const Fault& fault : faults_) {
        if (fault.operation == operation && fault.callIndex == index) return fault.status;
    }
    return std::nullopt;
}

// Below HKEY_CLASSES_ROOT: the path below each source's classes key in turn.
RegStatus MemoryRegistry::DescendInClasses(std::string_view path,
                                           std::shared_ptr<Node>* node) const {
    RegKey source = 0;
    std::shared_ptr<Node> found;
    const RegStatus status = FindInClassesRoot(
        [&](RegKey classesRoot) {
            // Looked up afresh for each source, because Descend leaves `found` null or at a link
            // after a miss.
            found = FindNode(classesRoot, kClassesKeyPath);
            return found ? Descend(path, &found) : kErrorFileNotFound;
        },
        &source);
    // The caller's node is replaced only on success.
    if (status == kErrorSuccess) *node = std::move(found);
    return status;
}

// A root counts as open with full access and has no entry in `handles_`. False means the key is
// neither a root nor an open handle, and the outputs are then untouched.
bool MemoryRegistry::Resolve(RegKey key, std::shared_ptr<Node>* node, std::uint32_t* access) const {
    if (std::shared_ptr<Node> root = RootNode(key)) {
        *node = root;
        *access = kKeyAllAccess;
        return true;
    }
    const auto it = handles_.find(key);
    if (it == handles_.end()) return false;
    *node = it->second.node;
    *access = it->second.access;
    return true;
}

// The order of the checks decides which status a call with several things wrong gets: the handle
// comes before the path, and the path before the access rights.
RegStatus MemoryRegistry::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                  RegKey* out) {
    if (auto fault = BeginCall(RegistryOperation::OpenKey)) return *fault;
    if (!out) return kErrorInvalidParameter;
    *out = 0;
    std::shared_ptr<Node> node;
    std::uint32_t parentAccess = 0;
    if (!Resolve(root, &node, &parentAccess)) return kErrorInvalidHandle;
    if (node->removed) return kErrorKeyDeleted;
    std::string_view path = subkey ? subkey : "";
    if (!path.empty() && path.front() == '\\') return kErrorBadPathname;
    // Declared out here because `path` may become a view into it and is still used by the walk
    // below.
    std::string redirected;
    // Applies only to a path given from HKEY_LOCAL_MACHINE itself, not from a handle opened below
    // it, and the caller can ask for the 64-bit view to skip it.
    if (wow64_ && root == kHkeyLocalMachine && !(access & kKeyWow64_64Key) &&
        Wow64Redirected(path, &redirected)) {
        path = redirected;
    }
    const RegStatus status =
        root == kHkeyClassesRoot ? DescendInClasses(path, &node) : Descend(path, &node);
    if (status != kErrorSuccess) return status;
    // One denied bit is enough: where setting is denied, asking for query and set together fails,
    // while query alone succeeds.
    if (access & node->deniedRights) return kErrorAccessDenied;
    // A closed handle's number is not given to the next key, so a late use of it gets
    // kErrorInvalidHandle instead of reaching another key. The new handle carries the rights asked
    // for here, whatever its parent had.
    const RegKey handle = nextHandle_;
    nextHandle_ += 4;
    handles_.emplace(handle, OpenHandle{node, access});
    *out = handle;
    return kErrorSuccess;
}

RegStatus MemoryRegistry::QueryValue(RegKey key, const char* name, std::uint32_t* type,
                                     std::uint8_t* data, std::uint32_t* size) {
    if (auto fault = BeginCall(RegistryOperation::QueryValue)) return *fault;
    std::shared_ptr<Node> node;
    std::uint32_t access = 0;
    if (!Resolve(key, &node, &access)) return kErrorInvalidHandle;
    if (node->removed) return kErrorKeyDeleted;
    if (!(access & kKeyQueryValue)) return kErrorAccessDenied;
    if (data && !size) return kErrorInvalidParameter;
    // A null name means the key's default value, stored under the empty name.
    const StoredValue* value = node->values.Find(name ? name : "");
    if (!value) return kErrorFileNotFound;

    // Set before the data is handed out, so the caller learns the type even if its buffer turns
    // out too small.
    if (type) *type = value->type;
    return HandOutData(value->type, value->data.data(),
                       static_cast<std::uint32_t>(value->data.size()), data, size);
}

RegStatus MemoryRegistry::SetValue(RegKey key, const char* name, std::uint32_t type,
                                   const std::uint8_t* data, std::uint32_t size) {
    if (auto fault = BeginCall(RegistryOperation::SetValue)) return *fault;
    std::shared_ptr<Node> node;
    std::uint32_t access = 0;
    if (!Resolve(key, &node, &access)) return kErrorInvalidHandle;
    if (node->removed) return kErrorKeyDeleted;
    if (!(access & kKeySetValue)) return kErrorAccessDenied;
    // Null data is accepted with size 0, which stores an empty value.
    if (!data && size) return kErrorNoAccess;
    // The 8-bit function counts a terminator the caller forgot, as Windows does.
    size = CountedSize(type, data, size);
    // The registry keeps its own copy, so the caller may reuse its buffer after the call.
    std::vector<std::uint8_t> bytes(data, data + size);
    node->values.Put(StoredValue{name ? name : "", type, std::move(bytes)});
    return kErrorSuccess;
}

RegStatus MemoryRegistry::EnumValue(RegKey key, std::uint32_t index, char* name,
                                    std::uint32_t* nameChars, std::uint32_t* type,
                                    std::uint8_t* data, std::uint32_t* dataSize) {
    if (auto fault = BeginCall(RegistryOperation::EnumValue)) return *fault;
    std::shared_ptr<Node> node;
    std::uint32_t access = 0;
    if (!Resolve(key, &node, &access)) return kErrorInvalidHandle;
    if (node->removed) return kErrorKeyDeleted;
    if (!(access & kKeyQueryValue)) return kErrorAccessDenied;
    if (data && !dataSize) return kErrorInvalidParameter;
    // The index is a position in the current list, and an index equal to the count ends the
    // enumeration.
    if (index >= node->values.size()) return kErrorNoMoreItems;
    const StoredValue& value = node->values.At(index);

    // Data first, then the name, in the order Wine fills them; a name that
    // does not fit is only looked at when the data did.
    if (type) *type = value.type;
    RegStatus status = HandOutData(value.type, value.data.data(),
                                   static_cast<std::uint32_t>(value.data.size()), data, dataSize);
    // A caller that passes no name buffer or no length gets the type and data alone, with the
    // data's status.
    if (name && nameChars && status == kErrorSuccess)
        status = HandOutName(value.name, name, nameChars);
    return status;
}

// Needs the right to set values, not just to query them. With values A, B and C, deleting A puts B
// at index 0, so a loop that deletes while it enumerates must not advance past it.
RegStatus MemoryRegistry::DeleteValue(RegKey key, const char* name) {
    if (auto fault = BeginCall(RegistryOperation::DeleteValue)) return *fault;
    std::shared_ptr<Node> node;
    std::uint32_t access = 0;
    if (!Resolve(key, &node, &access)) return kErrorInvalidHandle;
    if (node->removed) return kErrorKeyDeleted;
    if (!(access & kKeySetValue)) return kErrorAccessDenied;
    // The values behind a deleted one move down one index.
    return node->values.Erase(name ? name : "") ? kErrorSuccess : kErrorFileNotFound;
}

RegStatus MemoryRegistry::CloseKey(RegKey key) {
    // The fault is held back until the end: the handle is released even when the call reports
    // failure, so OpenHandleCount shows no leak from a failed close.
    const std::optional<RegStatus> fault = BeginCall(RegistryOperation::CloseKey);
    RegStatus status = kErrorSuccess;
    if (RootNode(key)) {
        status = kErrorSuccess;  // closing a root is allowed and does nothing
    } else if (handles_.erase(key) == 0) {
        // Reached on a second close of the same handle. A handle to a removed key still closes
        // normally, as that flag is not looked at here.
        status = kErrorInvalidHandle;
    }
    return fault ? *fault : status;
}

}  // namespace klarix
