// The file steps of saving a hive, each replaceable so that tests can make
// one fail. Every step works in the hive's directory through its open
// descriptor, on files this run created there: nothing is reached by a path
// that a link swapped in meanwhile could lead elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "error_text.h"
#include "hive_file.h"
#include "tree_walk.h"

namespace klarix::hive {

// An open directory, and how messages name it.
struct Directory {
    int fd = -1;
    std::string shown;
    std::string Named(const std::string& name) const;
};

class FileOps {
public:
    virtual ~FileOps() = default;
    // Copies the file `from` of `dir` into `out` (named `outName`), an empty
    // file this run created there, with everything that protects the
    // original, and flushes it. `*hash` is the content hash of `out` as
    // read back through its own descriptor.
    virtual bool CopyInto(const Directory& dir, const std::string& from, int out,
                          const std::string& outName, std::uint64_t* hash, std::string* error);
    // Writes the hive's memory image to `out`, an empty file this run
    // created (`label` names it). The caller flushes it once, after its
    // protection is set too, before it may replace anything.
    virtual bool WriteHive(HiveFile& hive, int out, const std::string& label, std::string* error);
    // Renames `from` over `to`, both in `dir`, then flushes the directory.
    virtual bool Replace(const Directory& dir, const std::string& from, const std::string& to,
                         std::string* error);
    virtual void Remove(const Directory& dir, const std::string& name);
};

// Creates a file of `dir` under the first name `candidate` gives (for
// attempts 1, 2, ...) that nothing has (O_EXCL, mode 0600), and notes it
// for removal should the run be stopped (`walk` leads to `dir`). The open
// descriptor, or -1 with a one-line reason.
struct CreatedFile {
    int fd = -1;
    std::string name;
    int stopToken = -1;
};
CreatedFile CreateNewFile(const Directory& dir, const TreeWalk& walk,
                          const std::function<std::string(int attempt)>& candidate,
                          std::string* error);

// Copies the file `from` of `dir` to a new file of it named by `candidate`
// (a backup), through `ops`: false, with no file left, if it cannot.
bool BackUpBeside(FileOps& ops, const Directory& dir, const TreeWalk& walk, const std::string& from,
                  const std::function<std::string(int attempt)>& candidate, CreatedFile* made,
                  std::uint64_t* hash, std::string* error);

}  // namespace klarix::hive
