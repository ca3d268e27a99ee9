// The file steps of saving a hive, each replaceable so that tests can make
// one fail.
#pragma once

#include <string>

#include "hive_file.h"

namespace klarix::hive {

class FileOps {
public:
    virtual ~FileOps() = default;
    // Copies `from` to `to`, which is created and must not exist, and flushes it.
    virtual bool CopyNew(const std::string& from, const std::string& to, std::string* error);
    // Writes the hive's memory image to `to`, an empty file this run created,
    // and flushes it.
    virtual bool WriteHive(HiveFile& hive, const std::string& to, std::string* error);
    // Renames `from` over `to`, then flushes the directory.
    virtual bool Replace(const std::string& from, const std::string& to, std::string* error);
    virtual void Remove(const std::string& path);
};

// What errno says, for an error message; "unknown error" without one.
std::string ErrnoReason();

}  // namespace klarix::hive
