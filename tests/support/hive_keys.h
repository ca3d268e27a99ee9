// Keys created in hive files, for fixtures and tests. The repair never
// creates a key, so neither the hive file nor the hive registry has a call
// for it: the keys are added to the file through a writable hivex handle of
// their own while nothing else has the file open, and the file is opened
// afterwards (a HiveFile open on it meanwhile would find it changed by
// another program, as it should).
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct hive_h hive_h;

namespace klarix::testing {

// A writable hivex handle on one hive file, whose changes are written to the
// file by Commit and dropped if it is not called.
class HiveBuilder {
public:
    // Throws std::runtime_error, naming the file, if hivex cannot open it.
    explicit HiveBuilder(const std::string& hivePath);
    ~HiveBuilder();
    HiveBuilder(const HiveBuilder&) = delete;
    HiveBuilder& operator=(const HiveBuilder&) = delete;

    // Creates `path` (below the hive's root, 8-bit names separated by
    // backslashes; "" is the root) and the keys above it; false if hivex fails.
    bool AddKey(std::string_view path);
    // Makes the existing key `path` a registry link as Windows stores one: the
    // key record's link flag, and its target in a SymbolicLinkValue value of
    // type REG_LINK. The flag is set in the file at Commit.
    bool MakeLink(std::string_view path, std::string_view target);
    bool Commit();

private:
    std::string path_;
    hive_h* h_ = nullptr;
    std::vector<std::size_t> links_;  // key records to flag once written
};

// Adds `paths` (each as HiveBuilder::AddKey takes it) to the hive file at
// `hivePath`; throws std::runtime_error naming the key hivex cannot add.
void AddHiveKeys(const std::string& hivePath, const std::vector<std::string>& paths);

// Makes the existing key `path` (below the root of the hive file at
// `hivePath`) a registry link pointing at `target`. The file is changed in
// place; false if the key is not there or hivex fails.
bool MakeHiveLink(const std::string& hivePath, std::string_view path, std::string_view target);

}  // namespace klarix::testing
