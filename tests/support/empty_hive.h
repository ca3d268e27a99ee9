// Writes a hive file with an empty root key and nothing else, the starting
// point for building hives (hivex can change a hive but not create one).
// The root may be given values, written the way Windows writes them: data of
// up to 4 bytes in the value record, up to 16,344 bytes in one cell, and
// beyond that (from format 1.4 on) as big data in segments, which hivex can
// read but not write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klarix::hive {

struct RootValue {
    std::string name;  // plain ASCII
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct EmptyHiveOptions {
    unsigned minorVersion = 5;      // 3 as Windows 2000 wrote them, 5 as XP and later do
    std::uint64_t timestamp = 0;    // FILETIME; 0 for a fixed date, so output is reproducible
    std::string rootName = "ROOT";  // plain ASCII
    std::string fileName = "";      // the base block's name field (at most 31 characters)
    std::vector<RootValue> rootValues;
};

bool WriteEmptyHive(const std::string& path, const EmptyHiveOptions& options, std::string* error);

}  // namespace klarix::hive
