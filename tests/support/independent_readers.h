// Hives read back by readers that are not ours: libregf and hivex, each
// walking the whole tree. A hive the tool wrote is held against the file it
// started from, reader by reader, so that a reader's own quirks (hivex
// reads a tight big value four bytes short) cancel out and only what the
// write changed shows.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace klarix::testing {

// One key as a reader sees it: its attributes (those the reader exposes:
// class name and security descriptor for libregf), and its values sorted by
// name, then type and data, so that order in the file does not count.
struct ReadKey {
    std::string attributes;
    bool corrupted = false;  // flagged by libregf (see ReadWithLibregf)
    struct Value {
        std::string name;  // UTF-8
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
        bool operator<(const Value& o) const {
            return std::tie(name, type, data) < std::tie(o.name, o.type, o.data);
        }
        bool operator==(const Value& o) const {
            return name == o.name && type == o.type && data == o.data;
        }
    };
    std::vector<Value> values;
};

// Every key below the root by path (names in UTF-8 joined by '\', the root
// itself ""); `ok` false with `error` when the reader could not read it all.
struct ReadTree {
    std::string reader;
    bool ok = false;
    std::string error;
    bool corrupted = false;  // the file flagged by libregf
    std::map<std::string, ReadKey> keys;
};

ReadTree ReadWithLibregf(const std::string& path);
ReadTree ReadWithHivex(const std::string& path);

// What the write changed, as the independent readers see it.
struct ReadBack {
    // A reader that read `before` whole and cannot read `after`, or flags it
    // as corrupt where it did not flag `before`; readers that disagree on
    // what changed.
    std::vector<std::string> faults;
    // (key path in ASCII lower case, value name) for every value added,
    // removed or changed in type or bytes, by either reader.
    std::set<std::pair<std::string, std::string>> changedValues;
    // Keys added, removed, changed in their attributes, or newly flagged as
    // corrupted (a flag that goes is no fault: the edit rewrote the part).
    std::set<std::string> changedKeys;
    // How each key's attributes changed, for the message.
    std::vector<std::string> details;
};

ReadBack CompareIndependently(const std::string& before, const std::string& after);

// The changed values with `prefix` put before each key's path (the root's
// own values under `prefix` itself), to match the names a test logs.
std::set<std::pair<std::string, std::string>> ChangedValuesBelow(const ReadBack& readBack,
                                                                 const std::string& prefix);

// The faults and changes as lines of text, for a test's message and for
// scripts: "fault: ...", "key: PATH", "value: PATH\tNAME".
std::string Describe(const ReadBack& readBack);

}  // namespace klarix::testing
