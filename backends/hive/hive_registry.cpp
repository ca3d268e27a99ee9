#include "hive_registry.h"

#include <hivex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cell_editor.h"
#include "classes_root.h"
#include "code_page_1252.h"
#include "key_path.h"
#include "regf_layout.h"
#include "value_hand_out.h"

namespace klarix::hive {

namespace {

// From hive format 1.4 on, data longer than 16,344 bytes is stored as big
// data, in at most 65,535 segments; before, in one cell, which hivex reads up
// to this size.
constexpr std::size_t kLargestBigData = 65535ull * kLargestPlainCell;
constexpr std::size_t kLargestHivexCell = 1000000 - 8;

// The most data one value can hold in `hive`.
std::size_t LargestStorableData(const HiveFile& hive) {
    return hive.MinorVersion() >= kFirstMinorWithBigData ? kLargestBigData : kLargestHivexCell;
}

constexpr char16_t kSoftware[] = u"Software";
constexpr char16_t kClasses[] = u"Classes";

enum class Space {
    Machine,  // HKEY_LOCAL_MACHINE itself: no hive of its own, no values
    Hive,     // a key of one hive, reached below HKLM\Software or HKCU
    Classes,  // a key reached below HKEY_CLASSES_ROOT: the merged view
};

bool IsRoot(RegKey key) {
    return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine;
}

// The path's components, as the hive stores names.
std::vector<std::u16string> Components(std::string_view path) {
    std::vector<std::u16string> parts;
    for (const std::string_view part : KeyPathComponents(path)) parts.push_back(WideFrom1252(part));
    return parts;
}

// True if `base` followed by `parts` lies at or below Software\Classes.
bool IsUserClasses(const std::vector<std::u16string>& base,
                   const std::vector<std::u16string>& parts) {
    const std::size_t total = base.size() + parts.size();
    if (total < 2) return false;
    auto at = [&](std::size_t i) -> const std::u16string& {
        return i < base.size() ? base[i] : parts[i - base.size()];
    };
    return SameNameIgnoringCase(at(0), u"Software") && SameNameIgnoringCase(at(1), u"Classes");
}

std::uint64_t NameHash(std::u16string_view name) {
    std::uint64_t hash = 1469598103934665603ull;
    for (char16_t unit : name) {
        hash ^= FoldedCase(unit);
        hash *= 1099511628211ull;
    }
    return hash;
}

struct Freed {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freed>;

// Names as hivex hands them over: UTF-8, but with any NUL a name holds kept
// (the length hivex reports counts past it, the terminator does not).
bool KeyName(hive_h* h, hive_node_h node, std::u16string* name) {
    errno = 0;
    const std::size_t length = hivex_node_name_len(h, node);
    if (length == 0 && errno != 0) return false;
    Owned<char> utf8(hivex_node_name(h, node));
    return utf8 && WideFromUtf8(std::string_view(utf8.get(), length), name);
}

bool ValueName(hive_h* h, hive_value_h value, std::u16string* name) {
    errno = 0;
    const std::size_t length = hivex_value_key_len(h, value);
    if (length == 0 && errno != 0) return false;
    Owned<char> utf8(hivex_value_key(h, value));
    return utf8 && WideFromUtf8(std::string_view(utf8.get(), length), name);
}

std::u16string Folded(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = FoldedCase(unit);
    return folded;
}

}  // namespace

// The subkeys of each key looked in, by folded name, read once: the machine's
// Classes key has thousands, and every row of the repair looks in it.
class HiveRegistry::Children {
public:
    // The child of `node` with this name, 0 if there is none; false if hivex
    // cannot read the node's subkey list.
    bool Find(hive_h* h, hive_node_h node, std::u16string_view name, hive_node_h* found) {
        *found = 0;
        auto it = index_.find({h, node});
        if (it == index_.end()) {
            errno = 0;
            Owned<hive_node_h> children(hivex_node_children(h, node));
            if (!children) return false;
            std::unordered_map<std::u16string, hive_node_h> names;
            std::u16string childName;
            for (const hive_node_h* child = children.get(); *child; ++child) {
                // A name hivex cannot decode cannot be reached by any 8-bit name.
                if (KeyName(h, *child, &childName)) names.emplace(Folded(childName), *child);
            }
            it = index_.emplace(std::make_pair(h, node), std::move(names)).first;
        }
        const auto child = it->second.find(Folded(name));
        if (child != it->second.end()) *found = child->second;
        return true;
    }

    // Everything learnt through a handle that is about to be closed.
    void ForgetHandle(hive_h* h) {
        auto it = index_.lower_bound({h, 0});
        while (it != index_.end() && it->first.first == h) it = index_.erase(it);
    }

private:
    std::map<std::pair<hive_h*, hive_node_h>, std::unordered_map<std::u16string, hive_node_h>>
        index_;
};

namespace {

// The key record's flags lie 2 bytes past its signature, which follows the
// cell's size; a registry link is a key with this flag (and its target in a
// SymbolicLinkValue value). hivex's node handle is the cell's file offset.
constexpr std::uint64_t kNkFlagsOffset = 4 + 2;
constexpr std::uint16_t kKeySymbolicLink = 0x0010;

// False if the key record cannot be read.
bool IsLinkKey(const HiveFile& hive, hive_node_h node, bool* link) {
    unsigned char bytes[2] = {};
    const auto at = static_cast<off_t>(node + kNkFlagsOffset);
    if (::pread(hive.Descriptor(), bytes, sizeof bytes, at) != static_cast<ssize_t>(sizeof bytes))
        return false;
    *link = ((bytes[0] | (bytes[1] << 8)) & kKeySymbolicLink) != 0;
    return true;
}

// Follows `path` down from `node`: success, file not found, a registry link
// on the way (never followed: Windows would follow it to another key, so a
// change made here would not be the change it reads), or bad database.
RegStatus Descend(HiveRegistry::Children& children, const HiveFile& hive, hive_node_h node,
                  const std::vector<std::u16string>& path, std::size_t first, hive_node_h* out) {
    hive_h* h = hive.Handle();
    for (std::size_t i = first; i < path.size(); ++i) {
        hive_node_h child = 0;
        if (!children.Find(h, node, path[i], &child)) return kErrorBadDb;
        if (!child) return kErrorFileNotFound;
        bool link = false;
        if (!IsLinkKey(hive, child, &link)) return kErrorBadDb;
        if (link) return kErrorStoppedOnSymlink;
        node = child;
    }
    *out = node;
    return kErrorSuccess;
}

// hive_type is a C enumeration; the registry's types are any 32-bit number,
// so they are moved in and out of it as bytes, never as enumerators.
std::uint32_t TypeNumber(const hive_type& type) {
    std::uint32_t number = 0;
    std::memcpy(&number, &type, sizeof number < sizeof type ? sizeof number : sizeof type);
    return number;
}

}  // namespace

struct HiveRegistry::Key {
    Space space = Space::Machine;
    HiveFile* hive = nullptr;
    hive_node_h node = 0;
    std::vector<std::u16string> classesPath;  // Classes only: the path below HKCR
    // Keys of NTUSER.DAT: the path below HKEY_CURRENT_USER, whose
    // Software\Classes is the user's UsrClass.dat, as Windows links it.
    std::vector<std::u16string> userPath;
};

struct HiveRegistry::Entry {
    std::u16string name;
    bool readable = true;  // hivex could read the value's record and name
    bool removed = false;
    bool changed = false;
    std::uint32_t type = kRegNone;
    hive_value_h source = 0;         // the stored value, while unchanged
    std::vector<std::uint8_t> data;  // the new raw bytes, once changed
};

using Entry = HiveRegistry::Entry;

struct HiveRegistry::NodeValues {
    RegStatus loadStatus = kErrorSuccess;
    std::vector<Entry> entries;
    std::unordered_multimap<std::uint64_t, std::size_t> byName;
    std::size_t live = 0;
    bool dirty = false;
    // Where the last enumeration found its value, so that a walk by
    // increasing index costs one step per value.
    std::uint32_t cursorIndex = 0;
    std::size_t cursorPos = 0;
    bool cursorValid = false;

    Entry* Find(std::u16string_view name) {
        Entry* first = nullptr;
        std::size_t firstPos = 0;
        const auto range = byName.equal_range(NameHash(name));
        for (auto it = range.first; it != range.second; ++it) {
            Entry& entry = entries[it->second];
            if (entry.removed || !SameNameIgnoringCase(entry.name, name)) continue;
            if (!first || it->second < firstPos) {
                first = &entry;
                firstPos = it->second;
            }
        }
        return first;
    }

    void Remove(Entry& entry) {
        const std::size_t pos = static_cast<std::size_t>(&entry - entries.data());
        const auto range = byName.equal_range(NameHash(entry.name));
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == pos) {
                byName.erase(it);
                break;
            }
        }
        entry.removed = true;
        entry.data.clear();
        entry.data.shrink_to_fit();
        --live;
        // The values behind it move down one index: so does the cursor that
        // stands behind it (one on it names the next value already).
        if (cursorValid && pos < cursorPos && cursorIndex > 0) --cursorIndex;
    }

    void Append(Entry entry) {
        byName.emplace(NameHash(entry.name), entries.size());
        entries.push_back(std::move(entry));
        ++live;
    }

    // A value whose name cannot be read keeps its index: enumerating it
    // fails, so that a walk over the key cannot take it for the end.
    static bool Listed(const Entry& entry) { return !entry.removed; }

    Entry* At(std::uint32_t index) {
        if (index >= live) return nullptr;
        std::size_t pos = 0;
        std::uint32_t at = 0;
        if (cursorValid && index >= cursorIndex && cursorPos < entries.size()) {
            pos = cursorPos;
            at = cursorIndex;
            // The entry the cursor stood on may have been removed since:
            // the index then names the next listed one.
        }
        while (pos < entries.size() && !Listed(entries[pos])) ++pos;
        while (at < index) {
            ++pos;
            while (pos < entries.size() && !Listed(entries[pos])) ++pos;
            ++at;
        }
        if (pos >= entries.size()) return nullptr;
        cursorIndex = index;
        cursorPos = pos;
        cursorValid = true;
        return &entries[pos];
    }
};

namespace {

// The value's raw bytes as the hive holds them (or will hold them).
bool ReadRaw(hive_h* h, const Entry& entry, std::vector<std::uint8_t>* out) {
    if (entry.changed) {
        *out = entry.data;
        return true;
    }
    hive_type type;
    std::size_t length = 0;
    Owned<char> bytes(hivex_value_value(h, entry.source, &type, &length));
    if (!bytes) return false;
    out->assign(reinterpret_cast<const std::uint8_t*>(bytes.get()),
                reinterpret_cast<const std::uint8_t*>(bytes.get()) + length);
    return true;
}

// The data the 8-bit functions hand out for these raw bytes.
std::vector<std::uint8_t> Narrowed(std::uint32_t type, std::vector<std::uint8_t> raw) {
    if (!IsStringType(type)) return raw;
    const std::string narrow = NarrowStringData(raw.data(), raw.size());
    return std::vector<std::uint8_t>(narrow.begin(), narrow.end());
}

}  // namespace

HiveRegistry::HiveRegistry(HiveSet hives)
    : hives_(hives), children_(std::make_unique<Children>()) {}

HiveRegistry::~HiveRegistry() = default;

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
            if (hives_.usrclass) {
                classes.hive = hives_.usrclass;
                classes.node = hivex_root(hives_.usrclass->Handle());
            } else if (hives_.software) {
                hive_h* h = hives_.software->Handle();
                const hive_node_h root = hivex_root(h);
                if (!root || !children_->Find(h, root, kClasses, &classes.node)) return kErrorBadDb;
                classes.hive = hives_.software;
            }
            if (!classes.node) return kErrorFileNotFound;
            *key = std::move(classes);
            return kErrorSuccess;
        }
        default: break;
    }
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return kErrorInvalidHandle;
    *key = *it->second.first;
    *access = it->second.second;
    return kErrorSuccess;
}

RegStatus HiveRegistry::OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                                RegKey* out) {
    if (!out) return kErrorInvalidParameter;
    *out = 0;
    Key parent;
    std::uint32_t parentAccess = 0;
    const std::string_view path = subkey ? subkey : "";
    // A missing hive behind a root is a missing key, not a bad handle.
    RegStatus status = Resolve(root, &parent, &parentAccess);
    if (status == kErrorFileNotFound && IsRoot(root) && root != kHkeyClassesRoot) return status;
    if (!path.empty() && path.front() == '\\') return kErrorBadPathname;
    const std::vector<std::u16string> parts = Components(path);

    auto target = std::make_unique<Key>();
    if (root == kHkeyClassesRoot || (status == kErrorSuccess && parent.space == Space::Classes)) {
        std::vector<std::u16string> full =
            root == kHkeyClassesRoot ? std::vector<std::u16string>{} : parent.classesPath;
        full.insert(full.end(), parts.begin(), parts.end());
        status = OpenInClasses(full, target.get());
    } else if (status != kErrorSuccess) {
        return status;
    } else if (parent.space == Space::Machine) {
        status = OpenBelowMachine(parts, target.get());
    } else {
        status = OpenInHive(parent, parts, target.get());
    }
    if (status != kErrorSuccess) return status;
    const RegKey handle = nextHandle_;
    nextHandle_ += 4;
    handles_.emplace(handle, std::make_pair(std::move(target), access));
    *out = handle;
    return kErrorSuccess;
}

// Below HKEY_CLASSES_ROOT every open looks for the whole path below the root
// in each source of the merged view, in the order the view takes them: the
// user's classes are UsrClass.dat, the machine's SOFTWARE's Classes key.
RegStatus HiveRegistry::OpenInClasses(const std::vector<std::u16string>& full, Key* target) {
    RegKey source = 0;
    return FindInClassesRoot(
        [&](RegKey root) -> RegStatus {
            HiveFile* hive = root == kHkeyCurrentUser ? hives_.usrclass : hives_.software;
            if (!hive) return kErrorFileNotFound;
            hive_h* h = hive->Handle();
            hive_node_h classes = hivex_root(h);
            if (hive == hives_.software) {
                if (!children_->Find(h, classes, kClasses, &classes)) return kErrorBadDb;
                if (!classes) return kErrorFileNotFound;
            }
            hive_node_h node = 0;
            const RegStatus status = Descend(*children_, *hive, classes, full, 0, &node);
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
    if (!hives_.software || !SameNameIgnoringCase(parts[0], kSoftware)) return kErrorFileNotFound;
    hive_h* h = hives_.software->Handle();
    hive_node_h node = 0;
    const RegStatus status = Descend(*children_, *hives_.software, hivex_root(h), parts, 1, &node);
    if (status == kErrorSuccess) *target = Key{Space::Hive, hives_.software, node, {}, {}};
    return status;
}

// A key below a key of one hive; below HKEY_CURRENT_USER\Software\Classes
// that is the user's UsrClass.dat.
RegStatus HiveRegistry::OpenInHive(const Key& parent, const std::vector<std::u16string>& parts,
                                   Key* target) {
    hive_node_h node = 0;
    if (parent.hive == hives_.ntuser && hives_.usrclass && IsUserClasses(parent.userPath, parts)) {
        std::vector<std::u16string> full = parent.userPath;
        full.insert(full.end(), parts.begin(), parts.end());
        hive_h* h = hives_.usrclass->Handle();
        const RegStatus status =
            Descend(*children_, *hives_.usrclass, hivex_root(h), full, 2, &node);
        if (status == kErrorSuccess) *target = Key{Space::Hive, hives_.usrclass, node, {}, {}};
        return status;
    }
    const RegStatus status = Descend(*children_, *parent.hive, parent.node, parts, 0, &node);
    if (status != kErrorSuccess) return status;
    *target = Key{Space::Hive, parent.hive, node, {}, {}};
    if (parent.hive == hives_.ntuser) {
        target->userPath = parent.userPath;
        target->userPath.insert(target->userPath.end(), parts.begin(), parts.end());
    }
    return kErrorSuccess;
}

HiveRegistry::NodeValues* HiveRegistry::Values(const Key& key, RegStatus* status) {
    auto& slot = values_[{key.hive, key.node}];
    if (!slot) {
        slot = std::make_unique<NodeValues>();
        hive_h* h = key.hive->Handle();
        Owned<hive_value_h> values(hivex_node_values(h, key.node));
        if (!values) {
            slot->loadStatus = kErrorBadDb;
        } else {
            for (const hive_value_h* value = values.get(); *value; ++value) {
                Entry entry;
                entry.source = *value;
                hive_type type;
                std::size_t length = 0;
                if (!ValueName(h, *value, &entry.name) ||
                    hivex_value_type(h, *value, &type, &length) != 0) {
                    entry.readable = false;
                    slot->entries.push_back(std::move(entry));
                    ++slot->live;
                    continue;
                }
                entry.type = TypeNumber(type);
                slot->Append(std::move(entry));
            }
        }
    }
    *status = slot->loadStatus;
    return slot->loadStatus == kErrorSuccess ? slot.get() : nullptr;
}

// A change is made to the key's cells in place. A hive opened for repair
// has passed the check of its whole structure, every key and value record
// in it included; the editor checks each record again before it changes
// anything, and a hive one of whose edits it refuses is not written at all.
RegStatus HiveRegistry::CheckEditable(const Key& key) {
    return key.hive->StructureFinding().empty() ? kErrorSuccess : kErrorBadDb;
}

RegStatus HiveRegistry::QueryValue(RegKey handle, const char* name, std::uint32_t* type,
                                   std::uint8_t* data, std::uint32_t* size) {
    Key key;
    std::uint32_t access = 0;
    RegStatus status = Resolve(handle, &key, &access);
    if (status != kErrorSuccess) return status;
    if (!(access & kKeyQueryValue)) return kErrorAccessDenied;
    if (data && !size) return kErrorInvalidParameter;
    if (key.space == Space::Machine) return kErrorFileNotFound;
    NodeValues* values = Values(key, &status);
    if (!values) return status;
    const Entry* entry = Addressed(handle, *values, name);
    if (!entry) return kErrorFileNotFound;
    std::vector<std::uint8_t> raw;
    if (!ReadRaw(key.hive->Handle(), *entry, &raw)) return kErrorBadDb;
    const std::vector<std::uint8_t> value = Narrowed(entry->type, std::move(raw));

    if (type) *type = entry->type;
    return HandOutData(entry->type, value.data(), static_cast<std::uint32_t>(value.size()), data,
                       size);
}

RegStatus HiveRegistry::SetValue(RegKey handle, const char* name, std::uint32_t type,
                                 const std::uint8_t* data, std::uint32_t size) {
    Key key;
    std::uint32_t access = 0;
    RegStatus status = Resolve(handle, &key, &access);
    if (status != kErrorSuccess) return status;
    if (!(access & kKeySetValue)) return kErrorAccessDenied;
    if (!data && size) return kErrorNoAccess;
    if (key.space == Space::Machine || !key.hive->Writable()) return kErrorAccessDenied;
    // The 8-bit function counts a terminator the caller forgot, as Windows does.
    size = CountedSize(type, data, size);

    std::vector<std::uint8_t> raw;
    if (IsStringType(type)) {
        const std::string wide = WideStringData(data, size);
        raw.assign(wide.begin(), wide.end());
    } else if (size) {
        raw.assign(data, data + size);
    }
    const std::size_t largest = LargestStorableData(*key.hive);
    if (raw.size() > largest) return kErrorNotSupported;

    NodeValues* values = Values(key, &status);
    if (!values) return status;
    const std::u16string valueName = WideFrom1252(name ? name : "");
    Entry* existing = values->Find(valueName);
    status = CheckEditable(key);
    if (status != kErrorSuccess) return status;
    if (existing) {
        existing->type = type;
        existing->data = std::move(raw);
        existing->changed = true;
    } else {
        Entry entry;
        entry.name = valueName;
        entry.type = type;
        entry.data = std::move(raw);
        entry.changed = true;
        values->Append(std::move(entry));
    }
    values->dirty = true;
    return kErrorSuccess;
}

RegStatus HiveRegistry::EnumValue(RegKey handle, std::uint32_t index, char* name,
                                  std::uint32_t* nameChars, std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* dataSize) {
    Key key;
    std::uint32_t access = 0;
    RegStatus status = Resolve(handle, &key, &access);
    if (status != kErrorSuccess) return status;
    if (!(access & kKeyQueryValue)) return kErrorAccessDenied;
    if (data && !dataSize) return kErrorInvalidParameter;
    if (key.space == Space::Machine) return kErrorNoMoreItems;
    NodeValues* values = Values(key, &status);
    if (!values) return status;
    const Entry* entry = values->At(index);
    if (!entry) return kErrorNoMoreItems;
    if (!entry->readable) return kErrorBadDb;
    std::vector<std::uint8_t> raw;
    if (!ReadRaw(key.hive->Handle(), *entry, &raw)) return kErrorBadDb;
    const std::vector<std::uint8_t> value = Narrowed(entry->type, std::move(raw));

    // Data first, then the name, in the order Wine fills them; a name that
    // does not fit is only looked at when the data did.
    if (type) *type = entry->type;
    status = HandOutData(entry->type, value.data(), static_cast<std::uint32_t>(value.size()), data,
                         dataSize);
    if (name && nameChars && status == kErrorSuccess) {
        std::string narrow = Cp1252FromWide(entry->name);
        status = HandOutName(narrow, name, nameChars);
        if (status == kErrorSuccess) {
            enumerated_[handle] = Enumerated{
                values, static_cast<std::size_t>(entry - values->entries.data()), std::move(narrow)};
        }
    }
    return status;
}

RegStatus HiveRegistry::DeleteValue(RegKey handle, const char* name) {
    Key key;
    std::uint32_t access = 0;
    RegStatus status = Resolve(handle, &key, &access);
    if (status != kErrorSuccess) return status;
    if (!(access & kKeySetValue)) return kErrorAccessDenied;
    if (key.space == Space::Machine) return kErrorFileNotFound;
    if (!key.hive->Writable()) return kErrorAccessDenied;
    NodeValues* values = Values(key, &status);
    if (!values) return status;
    Entry* entry = Addressed(handle, *values, name);
    if (!entry) return kErrorFileNotFound;
    status = CheckEditable(key);
    if (status != kErrorSuccess) return status;
    values->Remove(*entry);  // the values behind it move down one index
    values->dirty = true;
    return kErrorSuccess;
}

// In the hive a name is UTF-16, and several names can share one 8-bit form
// (a character outside the code page comes out as '?', and a crafted hive can
// hold names that differ only in case). The value just enumerated is
// addressed by the name it was handed out under, so that a walk that judges
// a value and then deletes it by that name deletes that very value.
Entry* HiveRegistry::Addressed(RegKey handle, NodeValues& values, const char* name) {
    const std::string_view wanted = name ? name : "";
    const auto last = enumerated_.find(handle);
    if (last != enumerated_.end() && last->second.values == &values &&
        last->second.pos < values.entries.size() && last->second.name == wanted) {
        Entry& entry = values.entries[last->second.pos];
        if (NodeValues::Listed(entry)) return &entry;
    }
    return values.Find(WideFrom1252(wanted));
}

RegStatus HiveRegistry::CloseKey(RegKey handle) {
    if (IsRoot(handle)) return kErrorSuccess;  // closing a root is allowed and does nothing
    enumerated_.erase(handle);
    return handles_.erase(handle) ? kErrorSuccess : kErrorInvalidHandle;
}

void HiveRegistry::ForgetSubkeys() {
    children_ = std::make_unique<Children>();
}

HiveRegistry::KeyLocation HiveRegistry::Locate(RegKey root, const char* path) {
    RegKey handle = 0;
    if (OpenKey(root, path, kKeyQueryValue, &handle) != kErrorSuccess) return {};
    const Key& key = *handles_.at(handle).first;
    const KeyLocation location{key.hive, key.node};
    CloseKey(handle);
    return location;
}

bool HiveRegistry::Changed(const KeyLocation& key) const {
    const auto it = values_.find({key.hive, key.node});
    return it != values_.end() && it->second->dirty;
}

bool HiveRegistry::SelectProfile(HiveFile* ntuser, HiveFile* usrclass) {
    if (!handles_.empty()) return false;
    hives_.ntuser = ntuser;
    hives_.usrclass = usrclass;
    return true;
}

bool HiveRegistry::HasChanges(const HiveFile& hive) const {
    for (const auto& [where, values] : values_) {
        if (where.first == &hive && values->dirty) return true;
    }
    return false;
}

void HiveRegistry::Forget(const HiveFile& hive) {
    enumerated_.clear();  // it may point into the lists dropped below
    children_->ForgetHandle(hive.Handle());
    for (auto it = values_.begin(); it != values_.end();) {
        if (it->first.first == &hive && !it->second->dirty) {
            it = values_.erase(it);
        } else {
            ++it;
        }
    }
}

bool HiveRegistry::ApplyChanges(HiveFile& hive, std::string* error) {
    enumerated_.clear();  // the cached lists it points into are dropped below
    CellEditor& editor = hive.Editor();
    for (auto it = values_.begin(); it != values_.end();) {
        if (it->first.first != &hive || !it->second->dirty) {
            ++it;
            continue;
        }
        // Only the values changed are edited; every other value of the key,
        // whatever its form and whether hivex can read it, keeps its cells.
        std::vector<CellEditor::ValueEdit> edits;
        for (const Entry& entry : it->second->entries) {
            CellEditor::ValueEdit edit;
            if (entry.removed) {
                if (!entry.source) continue;
                edit.kind = CellEditor::ValueEdit::Kind::Delete;
            } else if (entry.changed) {
                edit.kind = entry.source ? CellEditor::ValueEdit::Kind::Replace
                                         : CellEditor::ValueEdit::Kind::Add;
                edit.name = entry.name;
                edit.type = entry.type;
                edit.data = entry.data;
            } else {
                continue;
            }
            edit.vk = entry.source;
            edits.push_back(std::move(edit));
        }
        std::string why;
        if (!editor.EditKey(it->first.second, edits, &why)) {
            *error = hive.Path() + ": cannot change a key's values: " + why;
            return false;
        }
        // The cached records are the old ones: read afresh from now on.
        it = values_.erase(it);
    }
    return true;
}

}  // namespace klarix::hive
