// One hive file, read through hivex and changed only through the cell
// editor. The file is opened without following a symbolic link and without
// blocking, refused unless it is a regular file with one name, and locked
// (shared for reading, exclusive for repairing) while it is open. It is read
// whole into memory at open, for its content hash and the check of its
// structure, and again (for repair) as the image every edit works on, which
// must have the same hash. A hive opened for repair whose structure is not
// sound is refused. The file itself is never written: CommitTo writes the
// edited image to another path, once the edited image has passed the same
// structure check.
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

// Where a hive file is in its life. Each state holds only what it names.
enum class HiveState {
    Reading,   // open and locked, with hivex's view of it
    Holding,   // open and locked, hivex's view given back: what is left to do
               // (edit, write, check) does not read through hivex
    Parked,    // closed, its memory given back; Unpark opens it again
    Released,  // written: given back for good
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

    HiveState State() const { return state_; }
    // hivex's read-only handle while Reading; null in every other state.
    hive_h* Handle() const { return reader_.get(); }
    const std::string& Path() const { return path_; }
    // The file's name in its directory, and that directory while the file is open.
    const std::string& Name() const { return name_; }
    int DirectoryDescriptor() const { return dir_.Get(); }
    bool Writable() const { return writable_; }
    // The format's minor version: from 4 on, values over 16,344 bytes are
    // stored as big data.
    unsigned MinorVersion() const { return minor_; }
    // The file itself, while it is open.
    int Descriptor() const { return fd_.Get(); }
    // What hivex and the editor read, while the file is open: the file, or
    // the image recovered from its logs. hivex's node handles are offsets in it.
    int ImageDescriptor() const { return imageFd_; }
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
    // content checked at open; if it is not, or the file is not open, the
    // image refuses to be written.
    CellEditor& Editor();

    // Writes the hive as edited to `path` (created or truncated), or to an
    // open descriptor.
    bool CommitTo(const std::string& path, std::string* error);
    bool WriteImage(int fd, std::string* error);

    // True if the file at Path() is still the one read: same device, inode,
    // size, modification time and content hash; its logs too.
    bool StillTheFileRead(std::string* why) const;

    // Reading -> Holding: gives back hivex's view of the file (and the
    // memory it holds) while keeping the file open and locked.
    void DropReader();

    // Gives back the edited image once it has been written (or refused):
    // the hive is not to be written again from it.
    void DropImage();

    // Reading or Holding -> Parked: closes the descriptors and gives back
    // the memory. Unpark opens the file again (Reading) and checks it is the
    // one read; if it is not, the hive stays Parked.
    void Park();
    bool Unpark(std::string* error);
    bool Parked() const { return state_ == HiveState::Parked; }

    // -> Released: gives back everything once the hive has been written.
    // Nothing may use the hive afterwards.
    void Release();
    bool Released() const { return state_ == HiveState::Released; }

private:
    HiveFile(std::string path, std::string name, DirectoryOpener directory, bool writable);
    bool IsOpen() const { return state_ == HiveState::Reading || state_ == HiveState::Holding; }
    // Opens the file (Reading), or fails leaving what it opened to Close.
    bool OpenFile(std::string* error);
    // Opens the file itself, refused unless it is a regular file with one
    // name (writable, to repair), and locks it; `info` is what it is.
    bool OpenAndLock(struct stat* info, std::string* error);
    std::string OpenFailure(int why) const;
    // Reads the file just opened (as recovered from its logs, if dirty):
    // the very content read before, if it was.
    bool ReadOpened(const struct stat& info, std::string* error);
    // Reads the whole file, hashes it and checks its structure.
    bool LoadContent(std::string* error);
    bool ReadPrimary(HiveBytes* bytes, std::uint64_t* fileHash, std::string* error) const;
    // Gives back everything an open file holds and enters `next`.
    void Close(HiveState next);

    // A descriptor closed with its owner (and with it any lock held through it).
    class OwnedDescriptor {
    public:
        OwnedDescriptor() = default;
        ~OwnedDescriptor() { Reset(); }
        OwnedDescriptor(const OwnedDescriptor&) = delete;
        OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
        int Get() const { return fd_; }
        void Reset(int fd = -1);

    private:
        int fd_ = -1;
    };
    struct ReaderCloser {
        void operator()(hive_h* h) const;
    };

    std::string path_;
    std::string name_;
    DirectoryOpener directory_;
    bool writable_;
    // Before the first open succeeds there is nothing to hold: Parked.
    HiveState state_ = HiveState::Parked;
    // Reading and Holding: the directory, the file, and what hivex and the
    // editor read (the file, or the image recovered from its logs, which
    // the logs own) with that image's length.
    OwnedDescriptor dir_;
    OwnedDescriptor fd_;
    int imageFd_ = -1;
    std::uint64_t imageSize_ = 0;
    // Reading only.
    std::unique_ptr<hive_h, ReaderCloser> reader_;
    // Reading and Holding, once the editor is asked for; the editor works on
    // the image, and goes first.
    std::unique_ptr<HiveImage> image_;
    std::unique_ptr<CellEditor> editor_;
    // What was read at the first open, which every later open must find again.
    std::unique_ptr<HiveLogs> logs_;
    unsigned minor_ = 0;
    FileIdentity identity_;
    std::uint64_t hash_ = 0;
    std::string finding_;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

// The identity of the file `info` describes.
FileIdentity IdentityOf(const struct stat& info);

// The content hash HiveFile keeps, of any open descriptor from its start,
// and of bytes in memory (the same number for the same content).
bool HashDescriptor(int fd, std::uint64_t* hash);
std::uint64_t HashBytes(const std::uint8_t* bytes, std::size_t n);

}  // namespace klarix::hive
