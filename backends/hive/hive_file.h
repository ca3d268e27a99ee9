// One hive file, open through hivex: read-only (mapped, never written) or
// for writing (read into memory; the file itself is only ever replaced by
// a commit to another path).
#pragma once

#include <memory>
#include <string>

typedef struct hive_h hive_h;

namespace klarix::hive {

class HiveFile {
public:
    // Null, with a one-line reason naming the file, if the file cannot be
    // opened or is not a complete hive.
    static std::unique_ptr<HiveFile> Open(const std::string& path, bool writable,
                                          std::string* error);
    ~HiveFile();
    HiveFile(const HiveFile&) = delete;
    HiveFile& operator=(const HiveFile&) = delete;

    hive_h* Handle() const { return handle_; }
    const std::string& Path() const { return path_; }
    bool Writable() const { return writable_; }
    // The format's minor version: from 4 on, values over 16,344 bytes must be
    // stored as big data, which hivex does not write.
    unsigned MinorVersion() const { return minor_; }

    // Writes the hive as it stands in memory to `path` (a new file).
    bool CommitTo(const std::string& path, std::string* error);

    // Gives back the memory the hive's image holds, once it has been written:
    // a big hive is not then held twice while its new file is checked.
    // Nothing may use the hive afterwards.
    void Release();
    bool Released() const { return handle_ == nullptr; }

private:
    HiveFile(hive_h* handle, std::string path, bool writable, unsigned minor);
    hive_h* handle_;
    std::string path_;
    bool writable_;
    unsigned minor_;
};

}  // namespace klarix::hive
