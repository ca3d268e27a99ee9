// Hive files for tests: built from an in-memory registry (so that the same
// planted damage exists in both), and read back key by key through hivex
// alone, into the form the in-memory registry's snapshot takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "empty_hive.h"
#include "memory_registry.h"

namespace klarix::testing {

// A directory of its own below the temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes HKLM\Software of `registry` as a SOFTWARE hive and HKCU as an
// NTUSER.DAT (either path may be empty to skip it); values keep their order,
// type and bytes (string data as the 8-bit functions would have stored it).
void WriteHives(const MemoryRegistry& registry, const std::string& software,
                const std::string& ntuser, unsigned minorVersion = 5);

// Writes a hive whose root holds `keys` (paths below the root) with values,
// and the root itself `rootValues`, stored as Windows stores them.
void WriteHive(const std::string& path, const RegistrySnapshot& keys, unsigned minorVersion = 5,
               std::vector<hive::RootValue> rootValues = {});

// Every key of the hive at `path`, named `prefix` + lower-case path, with
// its values (string data in 8-bit form), as MemoryRegistry::Snapshot names them.
void ReadHive(const std::string& path, const std::string& prefix, RegistrySnapshot* out);

// The same, with string data left as the file holds it (UTF-16LE).
void ReadHiveRaw(const std::string& path, const std::string& prefix, RegistrySnapshot* out);

// The same, raw, with the data read from the cells by the cell editor's own
// reader instead of hivex's.
void ReadHiveCells(const std::string& path, const std::string& prefix, RegistrySnapshot* out);

std::vector<std::uint8_t> FileBytes(const std::string& path);

}  // namespace klarix::testing
