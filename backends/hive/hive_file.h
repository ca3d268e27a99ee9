// One hive file, read through hivex and changed only through the cell
// editor. The file is opened without following a symbolic link and without
// blocking, refused unless it is a regular file with one name, and locked
// (shared for reading, exclusive for repairing) while it is open. It is read
// whole into memory at open, for its content hash and the check of its
// structure, and again (for repair) as the image every edit works on, which
// must have the same hash. A hive opened for repair whose structure is not
// sound is refused. The file
// itself is never written: CommitTo writes the edited image to another path,
// once the edited image has passed the same structure check.
//
// A hive can be parked: its descriptors are closed (so that thousands of
// profiles never hold thousands of files open) and opened again on demand,
// where it must still be the very file that was read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hive_image.h"

typedef struct hive_h hive_h;
struct stat;

namespace klarix::hive {

class CellEditor;
class HiveImage;
class HiveLogs;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               mtimeSeconds == o.mtimeSeconds && mtimeNanoseconds == o.mtimeNanoseconds;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

class HiveFile {
public:
    // Null, with a one-line reason naming the file, if the file cannot be
    // opened, is not a regular file with one name, is locked by another
    // program or is not a complete hive.
    static std::unique_ptr<HiveFile> Open(const std::string& path, bool writable,
                                          std::string* error);
    // The same, with the file's directory opened by `directory` (a descriptor,
    // or -1 with a one-line reason) each time the file is opened; `name` is
    // the file's name in it and `path` what messages call it. The file is
    // then reached only through that descriptor.
    using DirectoryOpener = std::function<int(std::string* error)>;
    static std::unique_ptr<HiveFile> Open(const std::string& path, const std::string& name,
                                          DirectoryOpener directory, bool writable,
                                          std::string* error);
    // Whether the file open at `fd` is a complete hive that hivex opens;
    // false with a one-line reason naming `label`.
    static bool IsWholeHive(int fd, const std::string& label, std::string* error);
    ~HiveFile();
    HiveFile(const HiveFile&) = delete;
    HiveFile& operator=(const HiveFile&) = delete;

    // hivex's read-only handle. Keys added with Builder() are written to the
    // file first, and hivex opened on it again.
    hive_h* Handle() const;
    const std::string& Path() const { return path_; }
    // The file's name in its directory, and that directory while the file is open.
    const std::string& Name() const { return name_; }
    int DirectoryDescriptor() const { return dir_; }
    bool Writable() const { return writable_; }
    // The format's minor version: from 4 on, values over 16,344 bytes are
    // stored as big data.
    unsigned MinorVersion() const { return minor_; }
    int Descriptor() const { return fd_; }
    const FileIdentity& Identity() const { return identity_; }
    // A hash of the whole content as it was read.
    std::uint64_t ContentHash() const { return hash_; }
    // Empty if the hive's structure is sound; otherwise the first finding.
    // A hive opened for repair is never open with a finding.
    const std::string& StructureFinding() const { return finding_; }

    mode_t Mode() const { return mode_; }
    uid_t Owner() const { return owner_; }
    gid_t Group() const { return group_; }

    // The logs found beside the hive and what their replay did.
    const HiveLogs& Logs() const { return *logs_; }

    // The editor of this hive's cells, over an image of its bytes. The image
    // is read when the editor is first asked for (once hivex's view has been
    // given back, so that a big hive is not held twice), and must be the very
    // content checked at open; if it is not, the image refuses to be written.
    CellEditor& Editor();

    // Writes the hive as edited to `path` (created or truncated), or to an
    // open descriptor.
    bool CommitTo(const std::string& path, std::string* error);
    bool WriteImage(int fd, std::string* error);

    // True if the file at Path() is still the one read: same device, inode,
    // size, modification time and content hash; its logs too.
    bool StillTheFileRead(std::string* why) const;

    // For building hives (fixtures and tests): a writable hivex handle on the
    // same file, whose changes are written to it before hivex reads it again.
    hive_h* Builder(std::string* error);
    bool Building() const { return builder_ != nullptr; }

    // Gives back hivex's view of the file (and the memory it holds) while
    // keeping the file open and locked: what is left to do (edit, write,
    // check) does not read through hivex. Handle() is null afterwards.
    void DropReader();

    // Gives back the edited image once it has been written (or refused):
    // the hive is not to be written again from it.
    void DropImage();

    // Closes the descriptors and gives back the memory; Unpark opens the
    // file again and checks it is the one read.
    void Park();
    bool Unpark(std::string* error);
    bool Parked() const { return fd_ < 0 && !released_; }

    // Gives back everything once the hive has been written. Nothing may use
    // the hive afterwards.
    void Release();
    bool Released() const { return released_; }

private:
    HiveFile(std::string path, std::string name, DirectoryOpener directory, bool writable);
    bool OpenFile(std::string* error);
    // Reads the whole file, hashes it and checks its structure.
    bool LoadContent(std::string* error);
    bool ReadPrimary(HiveBytes* bytes, std::uint64_t* fileHash, std::string* error) const;
    bool FlushBuilder();
    void CloseAll();

    std::string path_;
    std::string name_;
    DirectoryOpener directory_;
    bool writable_;
    int dir_ = -1;
    unsigned minor_ = 0;
    int fd_ = -1;
    // What hivex and the editor read: the file, or the image recovered from
    // its logs; and that image's length.
    int imageFd_ = -1;
    std::uint64_t imageSize_ = 0;
    std::unique_ptr<HiveLogs> logs_;
    hive_h* handle_ = nullptr;
    hive_h* builder_ = nullptr;
    bool released_ = false;
    FileIdentity identity_;
    std::uint64_t hash_ = 0;
    std::string finding_;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    std::unique_ptr<HiveImage> image_;
    std::unique_ptr<CellEditor> editor_;
};

// The identity of the file `info` describes.
FileIdentity IdentityOf(const struct stat& info);

// The content hash HiveFile keeps, of any open descriptor from its start,
// and of bytes in memory (the same number for the same content).
bool HashDescriptor(int fd, std::uint64_t* hash);
std::uint64_t HashBytes(const std::uint8_t* bytes, std::size_t n);

}  // namespace klarix::hive
