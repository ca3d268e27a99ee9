/*
 * Reads hive files with two separate libraries, libregf and hivex, and works out what changed
 * between an earlier and a later file. Each walk flattens a hive into a ReadTree of keys by path,
 * stopping at the first failure and leaving its reason in the tree. Changes compares two trees
 * made by the same reader, and CompareIndependently merges both readers' results. It adds a fault
 * when a reader can no longer read the later file, finds it newly corrupted, or disagrees with the
 * other reader about the changed values.
 */
#include "independent_readers.h"

#include <hivex.h>
#include <libregf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace klarix::testing {

namespace {

// Hostile hives may hold a key that lists itself: a walk stops at a key it
// has seen and at this depth, and says so.
constexpr int kMaxDepth = 512;

// Each byte gives two digits, high half first, so 0x1F becomes "1f". With size 0 the pointer is
// not touched, which lets callers pass an empty vector's data.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // Only the letters A to Z are folded. The bytes of other UTF-8 characters lie outside that
        // range and pass through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Child(const std::string& parent, const std::string& name) {
    // The root's path is empty, so its children get no leading backslash: "Software", then
    // "Software\x".
    return parent.empty() ? name : parent + "\\" + name;
}

// libregf's objects, freed on every path.
struct RegfError {
    libregf_error_t* error = nullptr;
    ~RegfError() {
        if (error) libregf_error_free(&error);
    }
    // Gives the message for `what` and frees the error, leaving the object ready for another call.
    // When libregf returned failure without an error object, `what` comes back alone.
    std::string Text(const std::string& what) {
        char text[512] = {};
        if (error) {
            libregf_error_sprint(error, text, sizeof text);
            libregf_error_free(&error);
        }
        return what + (text[0] ? ": " + std::string(text) : "");
    }
};
// Owns one libregf key. The walk keeps one per level, so a parent's key stays alive while the keys
// below it are read.
struct RegfKey {
    libregf_key_t* key = nullptr;
    ~RegfKey() {
        if (key) libregf_key_free(&key, nullptr);
    }
};
struct RegfValue {
    libregf_value_t* value = nullptr;
    ~RegfValue() {
        if (value) libregf_value_free(&value, nullptr);
    }
};

// Walks a hive depth first through libregf. Key handles one key and calls itself for the subkeys,
// while Name, Attributes and Value each fetch one part. A false result passes straight up through
// all levels. Seen offsets are not cleared, so each walk needs an object of its own.
class LibregfWalk {
public:
    explicit LibregfWalk(ReadTree* tree) : tree_(tree) {}

    bool Key(libregf_key_t* key, const std::string& path, int depth) {
        RegfError e;
        off64_t offset = 0;
        // The offset identifies the key record, so it is needed before anything else is read: a
        // path could not reveal a loop, as it grows with every turn.
        if (libregf_key_get_offset(key, &offset, &e.error) != 1) {
            return Fail(e.Text("the offset of " + Where(path)));
        }
        // insert reports false for an offset already present. Offsets are never taken out again,
        // so a key reached through two different parents also ends the walk. The root has depth 0,
        // so depth 512 is still read and 513 is refused.
        if (depth > kMaxDepth || !seen_.insert(offset).second) {
            return Fail("a loop or a tree too deep at " + Where(path));
        }
        // Keys that share a path also share this entry, and the values of all of them gather in
        // it.
        ReadKey& read = tree_->keys[path];
        if (!Attributes(key, path, &read.attributes)) return false;
        int values = 0;
        if (libregf_key_get_number_of_values(key, &values, &e.error) != 1) {
            return Fail(e.Text("the values of " + Where(path)));
        }
        for (int i = 0; i < values; ++i) {
            RegfValue value;
            if (libregf_key_get_value(key, i, &value.value, &e.error) != 1) {
                return Fail(e.Text("value " + std::to_string(i) + " of " + Where(path)));
            }
            ReadKey::Value v;
            if (!Value(value.value, path, &v)) return false;
            read.values.push_back(std::move(v));
        }
        // Sorting makes the comparison independent of the order in which the hive lists its
        // values, and brings values of the same name into a fixed order.
        std::sort(read.values.begin(), read.values.end());
        // libregf flags every key without values as corrupted (it takes the
        // empty list's offset, all ones, for a bad one): the flag counts
        // only for a key that has values.
        read.corrupted = values > 0 && libregf_key_is_corrupted(key, &e.error) == 1;
        int subkeys = 0;
        if (libregf_key_get_number_of_sub_keys(key, &subkeys, &e.error) != 1) {
            return Fail(e.Text("the subkeys of " + Where(path)));
        }
        for (int i = 0; i < subkeys; ++i) {
            RegfKey sub;
            if (libregf_key_get_sub_key(key, i, &sub.key, &e.error) != 1) {
                return Fail(e.Text("subkey " + std::to_string(i) + " of " + Where(path)));
            }
            std::string name;
            if (!Name(sub.key, path, &name)) return false;
            // The child's name is part of its path, so it has to be read before the descent. `sub`
            // is released at the end of each turn, after everything below it is done.
            if (!Key(sub.key, Child(path, name), depth + 1)) return false;
        }
        return true;
    }

private:
    // Returns false so that a caller can record the reason and leave in one statement. The levels
    // above just pass the false on, so the first reason is kept.
    bool Fail(const std::string& why) {
        tree_->error = why;
        return false;
    }
    static std::string Where(const std::string& path) {
        return path.empty() ? std::string("the root") : "key " + path;
    }

    bool Name(libregf_key_t* key, const std::string& parent, std::string* name) {
        RegfError e;
        std::size_t size = 0;
        if (libregf_key_get_utf8_name_size(key, &size, &e.error) != 1) {
            return Fail(e.Text("a subkey name of " + Where(parent)));
        }
        std::vector<std::uint8_t> text(size + 1);
        if (libregf_key_get_utf8_name(key, text.data(), text.size(), &e.error) != 1) {
            return Fail(e.Text("a subkey name of " + Where(parent)));
        }
        // libregf's size counts the closing zero, which is cut off here: for "Test" the size is 5
        // and 4 characters are kept. A size of 0 gives an empty name instead of wrapping around.
        name->assign(reinterpret_cast<const char*>(text.data()), size ? size - 1 : 0);
        return true;
    }

    // Puts the class name and security descriptor into one string of hex, so that Changes needs a
    // single comparison and can print both. No class and a descriptor of the one byte 01 would
    // give "class  security 01".
    bool Attributes(libregf_key_t* key, const std::string& path, std::string* out) {
        RegfError e;
        std::size_t size = 0;
        // Only -1 is a failure here. Another result may mean that the key has no class name, in
        // which case size stays 0 and the hex is empty.
        if (libregf_key_get_class_name_size(key, &size, &e.error) == -1) {
            return Fail(e.Text("the class name of " + Where(path)));
        }
        std::vector<std::uint8_t> bytes(size);
        if (size && libregf_key_get_class_name(key, bytes.data(), size, &e.error) != 1) {
            return Fail(e.Text("the class name of " + Where(path)));
        }
        *out = "class " + Hex(bytes.data(), bytes.size());
        // Reset because a call that finds no descriptor may leave size alone, and the class name's
        // length would then be taken for the descriptor's.
        size = 0;
        if (libregf_key_get_security_descriptor_size(key, &size, &e.error) == -1) {
            return Fail(e.Text("the security descriptor of " + Where(path)));
        }
        bytes.assign(size, 0);
        if (size && libregf_key_get_security_descriptor(key, bytes.data(), size, &e.error) != 1) {
            return Fail(e.Text("the security descriptor of " + Where(path)));
        }
        *out += " security " + Hex(bytes.data(), bytes.size());
        return true;
    }

    bool Value(libregf_value_t* value, const std::string& path, ReadKey::Value* out) {
        RegfError e;
        std::size_t size = 0;
        if (libregf_value_get_utf8_name_size(value, &size, &e.error) != 1) {
            return Fail(e.Text("a value name in " + Where(path)));
        }
        std::vector<std::uint8_t> text(size + 1);
        // A value without a name, such as a key's default value, can report size 0. The name is
        // then not asked for and stays empty.
        if (size && libregf_value_get_utf8_name(value, text.data(), text.size(), &e.error) != 1) {
            return Fail(e.Text("a value name in " + Where(path)));
        }
        out->name.assign(reinterpret_cast<const char*>(text.data()), size ? size - 1 : 0);
        if (libregf_value_get_value_type(value, &out->type, &e.error) != 1) {
            return Fail(e.Text("the type of " + out->name + " in " + Where(path)));
        }
        size = 0;
        if (libregf_value_get_value_data_size(value, &size, &e.error) != 1) {
            return Fail(e.Text("the data of " + out->name + " in " + Where(path)));
        }
        out->data.assign(size, 0);
        // Empty data is a valid result, so the read is skipped for size 0 and the value keeps an
        // empty vector.
        if (size && libregf_value_get_value_data(value, out->data.data(), size, &e.error) != 1) {
            return Fail(e.Text("the data of " + out->name + " in " + Where(path)));
        }
        return true;
    }

    ReadTree* tree_;
    std::set<off64_t> seen_;
};

// Makes the same depth-first walk through hivex. It fills in values only: attributes stay empty in
// each key, so trees from this reader never differ in them and its key changes come from keys that
// appear or vanish.
class HivexWalk {
public:
    HivexWalk(hive_h* h, ReadTree* tree) : h_(h), tree_(tree) {}

    bool Key(hive_node_h node, const std::string& path, int depth) {
        // The node handle plays the part that the record offset has in the libregf walk, with the
        // same limits on depth and repeated visits.
        if (depth > kMaxDepth || !seen_.insert(node).second) {
            return Fail("a loop or a tree too deep at " + Where(path));
        }
        ReadKey& read = tree_->keys[path];
        // hivex hands out memory from malloc, so free is the deleter. Owning it this way releases
        // it on each early return too.
        std::unique_ptr<hive_value_h, decltype(&std::free)> values(hivex_node_values(h_, node),
                                                                   &std::free);
        if (!values) return Fail("the values of " + Where(path));
        for (hive_value_h* v = values.get(); *v; ++v) {
            ReadKey::Value value;
            std::unique_ptr<char, decltype(&std::free)> name(hivex_value_key(h_, *v), &std::free);
            if (!name) return Fail("a value name in " + Where(path));
            // The length is taken from hivex, not from the first zero byte, because a stored name
            // may contain one and would otherwise be cut short.
            value.name.assign(name.get(), hivex_value_key_len(h_, *v));
            hive_type type{};
            std::size_t length = 0;
            std::unique_ptr<char, decltype(&std::free)> data(
                hivex_value_value(h_, *v, &type, &length), &std::free);
            if (!data) return Fail("the data of " + value.name + " in " + Where(path));
            // Any 32-bit type may be stored, beyond the enumeration's range:
            // taken as bytes, not as a hive_type.
            std::memcpy(&value.type, &type, sizeof value.type);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.get());
            value.data.assign(bytes, bytes + length);
            read.values.push_back(std::move(value));
        }
        std::sort(read.values.begin(), read.values.end());
        std::unique_ptr<hive_node_h, decltype(&std::free)> children(hivex_node_children(h_, node),
                                                                    &std::free);
        if (!children) return Fail("the subkeys of " + Where(path));
        for (hive_node_h* c = children.get(); *c; ++c) {
            std::unique_ptr<char, decltype(&std::free)> name(hivex_node_name(h_, *c), &std::free);
            if (!name) return Fail("a subkey name of " + Where(path));
            const std::string child(name.get(), hivex_node_name_len(h_, *c));
            if (!Key(*c, Child(path, child), depth + 1)) return false;
        }
        return true;
    }

private:
    bool Fail(const std::string& why) {
        tree_->error = why;
        return false;
    }
    static std::string Where(const std::string& path) {
        return path.empty() ? std::string("the root") : "key " + path;
    }

    hive_h* h_;
    ReadTree* tree_;
    std::set<hive_node_h> seen_;
};

// Every value whose set of (type, data) under one name differs.
void CompareValues(const std::string& key, const ReadKey* a, const ReadKey* b, ReadBack* out) {
    // Values are grouped by name because a damaged key can hold one name several times. A null `a`
    // or `b` stands for a key absent on that side, which makes every value of the other side count
    // as changed.
    std::map<std::string, std::vector<ReadKey::Value>> byName;
    std::map<std::string, std::vector<ReadKey::Value>> otherByName;
    if (a) {
        for (const auto& v : a->values) byName[v.name].push_back(v);
    }
    if (b) {
        for (const auto& v : b->values) otherByName[v.name].push_back(v);
    }
    for (const auto& [name, values] : byName) {
        const auto other = otherByName.find(name);
        // Whole lists are compared, so a change in number counts as well: one value x before and
        // two named x afterwards report x. Both lists come from sorted values, so their order
        // cannot cause a difference.
        if (other == otherByName.end() || other->second != values) {
            out->changedValues.insert({Lower(key), name});
        }
    }
    for (const auto& [name, values] : otherByName) {
        // Names on both sides were settled by the loop above, which leaves those that are new. Key
        // paths are lowered but value names are not, so a name that changed only in case is
        // reported under both spellings.
        if (!byName.count(name)) out->changedValues.insert({Lower(key), name});
    }
}

// Works in two passes, first over the earlier keys for removals and alterations, then over the
// later ones for additions. Paths are matched exactly as read and lowered only for the report, so
// a key whose case changed counts as one removed and one added, under a single reported path.
ReadBack Changes(const ReadTree& before, const ReadTree& after) {
    ReadBack changes;
    for (const auto& [path, key] : before.keys) {
        const auto other = after.keys.find(path);
        if (other == after.keys.end()) {
            changes.changedKeys.insert(Lower(path));
            // A removed key takes its values with it, and each of them is reported.
            CompareValues(path, &key, nullptr, &changes);
            continue;
        }
        if (other->second.attributes != key.attributes) {
            changes.changedKeys.insert(Lower(path));
            changes.details.push_back(before.reader + ": key " + path + ": " + key.attributes +
                                      " -> " + other->second.attributes);
        }
        // Only a key that became corrupted counts. Damage present in both files is no change, and
        // neither is damage that has gone.
        if (other->second.corrupted && !key.corrupted) {
            changes.changedKeys.insert(Lower(path));
            changes.details.push_back(before.reader + ": key " + path + " is newly corrupted");
        }
        CompareValues(path, &key, &other->second, &changes);
    }
    for (const auto& [path, key] : after.keys) {
        // Keys found in both trees were compared in the first pass.
        if (before.keys.count(path)) continue;
        changes.changedKeys.insert(Lower(path));
        CompareValues(path, nullptr, &key, &changes);
    }
    return changes;
}

}  // namespace

// Runs one libregf walk and returns the tree in any case: ok says whether the walk finished, and
// error says why not. A tree that is not ok may still hold the keys read before the failure.
ReadTree ReadWithLibregf(const std::string& path) {
    ReadTree tree;
    tree.reader = "libregf";
    libregf_file_t* file = nullptr;
    RegfError e;
    if (libregf_file_initialize(&file, &e.error) != 1) {
        tree.error = e.Text("libregf cannot start");
        return tree;
    }
    // Names stored in 8 bits are Latin-1 to hivex; the same to libregf, so
    // that both name a value alike.
    libregf_file_set_ascii_codepage(file, LIBREGF_CODEPAGE_ISO_8859_1, nullptr);
    if (libregf_file_open(file, path.c_str(), LIBREGF_OPEN_READ, &e.error) != 1) {
        tree.error = e.Text("cannot open it");
    } else {
        // Declared inside this block so that the root key is released before libregf_file_free
        // destroys the file object.
        RegfKey root;
        const int found = libregf_file_get_root_key(file, &root.key, &e.error);
        if (found != 1) {
            tree.error = e.Text("no root key");
        } else {
            tree.ok = LibregfWalk(&tree).Key(root.key, "", 0);
            // This flag is for the file as a whole, apart from those of its keys, and
            // CompareIndependently weighs it separately.
            tree.corrupted = libregf_file_is_corrupted(file, &e.error) == 1;
        }
        libregf_file_close(file, nullptr);
    }
    libregf_file_free(&file, nullptr);
    return tree;
}

ReadTree ReadWithHivex(const std::string& path) {
    ReadTree tree;
    tree.reader = "hivex";
    hive_h* h = hivex_open(path.c_str(), 0);
    if (!h) {
        // errno still belongs to hivex_open here, since no other library call has come between.
        tree.error = std::string("cannot open it: ") + std::strerror(errno);
        return tree;
    }
    tree.ok = HivexWalk(h, &tree).Key(hivex_root(h), "", 0);
    hivex_close(h);
    return tree;
}

ReadBack CompareIndependently(const std::string& before, const std::string& after) {
    ReadBack result;
    std::vector<ReadBack> seen;
    // The order matters below: when both readers succeed, seen[0] is libregf's result and seen[1]
    // is hivex's. Each pass compares two trees from the same reader, so its own way of presenting
    // names or damage cancels out.
    for (auto read : {&ReadWithLibregf, &ReadWithHivex}) {
        const ReadTree original = read(before);
        const ReadTree written = read(after);
        if (!original.ok) continue;  // what the reader could not read before is not judged
        if (!written.ok) {
            std::string fault = written.reader;
            fault.append(" read ").append(before).append(" but not ").append(after);
            result.faults.push_back(fault.append(": ").append(written.error));
            continue;
        }
        if (written.corrupted && !original.corrupted) {
            std::string fault = written.reader;
            fault.append(" flags ").append(after).append(" as corrupted, not ").append(before);
            result.faults.push_back(fault);
        }
        ReadBack changes = Changes(original, written);
        // Changed keys and values are sets, so what both readers report appears once. Details are
        // a list, and every line is kept.
        result.changedValues.insert(changes.changedValues.begin(), changes.changedValues.end());
        result.changedKeys.insert(changes.changedKeys.begin(), changes.changedKeys.end());
        result.details.insert(result.details.end(), changes.details.begin(), changes.details.end());
        // Moved only after its contents have been copied into the result, as the sets are empty or
        // unspecified afterwards.
        seen.push_back(std::move(changes));
    }
    // Key attributes are libregf's alone; the values both readers see.
    if (seen.size() == 2 && seen[0].changedValues != seen[1].changedValues) {
        result.faults.push_back("libregf and hivex disagree on what changed");
    }
    return result;
}

std::set<std::pair<std::string, std::string>> ChangedValuesBelow(const ReadBack& readBack,
                                                                 const std::string& prefix) {
    std::set<std::pair<std::string, std::string>> below;
    for (const auto& [key, name] : readBack.changedValues) {
        std::string path = prefix;
        // With prefix "hkcu", the key "software\x" becomes "hkcu\software\x", while a value in the
        // hive's root, whose key is "", is listed under "hkcu" without a trailing backslash.
        if (!key.empty()) path.append("\\").append(key);
        below.insert({path, name});
    }
    return below;
}

// Gives one labelled line per finding, faults first, and an empty string when there is nothing to
// report. A tab parts key from value name because both may contain spaces.
std::string Describe(const ReadBack& readBack) {
    std::ostringstream text;
    for (const auto& fault : readBack.faults) text << "fault: " << fault << "\n";
    for (const auto& key : readBack.changedKeys) text << "key: " << key << "\n";
    for (const auto& detail : readBack.details) text << "detail: " << detail << "\n";
    for (const auto& [key, name] : readBack.changedValues) {
        text << "value: " << key << "\t" << name << "\n";
    }
    return text.str();
}

}  // namespace klarix::testing
