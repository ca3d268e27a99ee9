// Writes a hive file with an empty root key and nothing else, the starting
// point for building hives (hivex can change a hive but not create one).
#pragma once

#include <cstdint>
#include <string>

namespace klarix::hive {

struct EmptyHiveOptions {
    unsigned minorVersion = 5;      // 3 as Windows 2000 wrote them, 5 as XP and later do
    std::uint64_t timestamp = 0;    // FILETIME; 0 for a fixed date, so output is reproducible
    std::string rootName = "ROOT";  // plain ASCII
    std::string fileName = "";      // the base block's name field (at most 31 characters)
};

bool WriteEmptyHive(const std::string& path, const EmptyHiveOptions& options, std::string* error);

}  // namespace klarix::hive
