#include "hive_file.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "cell_editor.h"
#include "error_text.h"
#include "hive_image.h"
#include "hive_log_files.h"
#include "hive_structure.h"
#include "little_endian.h"
#include "path_parts.h"
#include "regf_layout.h"

namespace klarix::hive {

namespace {

// What a file that is not a regular one is, for the line that refuses it.
const char* Kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// The minor version from the base block, read before hivex sees the file so
// that the message for a file that is not a hive can say so plainly.
bool ReadHeader(int fd, const std::string& path, off_t fileSize, unsigned* minor,
                std::string* error) {
    std::uint8_t header[0x30] = {};
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "regf", 4) != 0) {
        *error = path + ": not a registry hive file";
        return false;
    }
    *minor = LittleEndian32(header + kBaseMinorVersion);
    // The base block says how many bytes of hive bins follow it. A file that
    // holds fewer is truncated; hivex would take the missing part for space
    // to grow into and allocate (and later write) all of it.
    const std::uint64_t bins = LittleEndian32(header + kBaseBinsSize);
    if (bins == 0 || bins % 4096 != 0 || 4096 + bins > static_cast<std::uint64_t>(fileSize)) {
        *error = path + ": truncated or damaged hive (its header counts " + std::to_string(bins) +
                 " bytes of hive bins, the file holds " +
                 std::to_string(fileSize > 4096 ? fileSize - 4096 : 0) + ")";
        return false;
    }
    return true;
}

// hivex reads the very file this descriptor holds, whatever happens to
// the name meanwhile.
std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::uint64_t FileTimeNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return static_cast<std::uint64_t>(ticks) + 116444736000000000ull;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& info) {
    FileIdentity id;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.size = info.st_size;
    id.mtimeSeconds = info.st_mtim.tv_sec;
    id.mtimeNanoseconds = info.st_mtim.tv_nsec;
    return id;
}

namespace {

// FNV-1a over 8-byte words in four interleaved lanes (so that a big hive
// hashes at memory speed), then the last bytes one by one and the length:
// it tells one content from another; it is not meant to withstand a forger.
class ContentHasher {
public:
    void Add(const std::uint8_t* bytes, std::size_t n) {
        length_ += n;
        while (n && carried_) {
            carry_[carried_++] = *bytes++;
            --n;
            if (carried_ == sizeof carry_) {
                Block(carry_);
                carried_ = 0;
            }
        }
        for (; n >= sizeof carry_; bytes += sizeof carry_, n -= sizeof carry_) Block(bytes);
        while (n--) carry_[carried_++] = *bytes++;
    }
    std::uint64_t Done() {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint64_t lane : lanes_) h = (h ^ lane) * kPrime;
        for (std::size_t i = 0; i < carried_; ++i) h = (h ^ carry_[i]) * kPrime;
        return h ^ length_;
    }

private:
    static constexpr std::uint64_t kPrime = 1099511628211ull;
    void Block(const std::uint8_t* bytes) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + 8 * lane, 8);
            lanes_[lane] = (lanes_[lane] ^ word) * kPrime;
        }
    }
    std::uint64_t lanes_[4] = {1469598103934665603ull, 1469598103934665603ull ^ 1,
                               1469598103934665603ull ^ 2, 1469598103934665603ull ^ 3};
    std::uint64_t length_ = 0;
    std::uint8_t carry_[32] = {};
    std::size_t carried_ = 0;
};

}  // namespace

bool HashDescriptor(int fd, std::uint64_t* hash) {
    ContentHasher hasher;
    std::vector<std::uint8_t> buffer(1 << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        hasher.Add(buffer.data(), static_cast<std::size_t>(got));
        at += got;
    }
    *hash = hasher.Done();
    return true;
}

std::uint64_t HashBytes(const std::uint8_t* bytes, std::size_t n) {
    ContentHasher hasher;
    hasher.Add(bytes, n);
    return hasher.Done();
}

void HiveFile::OwnedDescriptor::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void HiveFile::ReaderCloser::operator()(hive_h* h) const {
    hivex_close(h);
}

HiveFile::HiveFile(std::string path, std::string name, DirectoryOpener directory, bool writable)
    : path_(std::move(path)),
      name_(std::move(name)),
      directory_(std::move(directory)),
      writable_(writable) {}

HiveFile::~HiveFile() {
    Close(HiveState::Released);
}

void HiveFile::Close(HiveState next) {
    editor_.reset();
    image_.reset();
    reader_.reset();
    if (logs_) logs_->DropImage();  // what it says of the logs stays
    imageFd_ = -1;
    fd_.Reset();  // and with it the lock
    dir_.Reset();
    state_ = next;
}

bool HiveFile::OpenFile(std::string* error) {
    struct stat info {};
    return OpenAndLock(&info, error) && ReadOpened(info, error);
}

// The line that says why opening the file failed with `why`.
std::string HiveFile::OpenFailure(int why) const {
    struct stat info {};
    if (why == ELOOP && ::fstatat(dir_.Get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
        return path_ + ": is a symbolic link; only the hive file itself is taken";
    }
    if (why == EISDIR) return path_ + ": is a directory, not a hive file";
    if (why == EROFS) return path_ + ": is on a read-only file system; it cannot be repaired";
    return path_ + ": cannot open" + (writable_ ? " for repair: " : ": ") + ErrorText(why);
}

bool HiveFile::OpenAndLock(struct stat* info, std::string* error) {
    const int flags = (writable_ ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    dir_.Reset(directory_(error));
    if (dir_.Get() < 0) return false;
    const int fd = ::openat(dir_.Get(), name_.c_str(), flags);
    if (fd < 0) {
        *error = OpenFailure(errno);
        return false;
    }
    fd_.Reset(fd);
    if (::fstat(fd, info) != 0) {
        *error = path_ + ": cannot open: " + ErrorText(errno);
        return false;
    }
    if (!S_ISREG(info->st_mode)) {
        *error = path_ + ": is " + Kind(info->st_mode) + ", not a hive file";
        return false;
    }
    if (info->st_nlink > 1) {
        // Replacing one name would leave the old content under the others.
        *error = path_ + ": has " + std::to_string(info->st_nlink) +
                 " hard links; a hive with more than one name is not taken";
        return false;
    }
    if (writable_ && (info->st_mode & 0222) == 0) {
        *error = path_ + ": is read-only; it cannot be repaired";
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A file system without locks (some network and FUSE ones) is no reason
    // to refuse: the check before the rename still guards against a lost
    // update there.
    if (::flock(fd, (writable_ ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        *error = path_ + ": is in use by another program (locked)";
        return false;
    }
    return true;
}

bool HiveFile::ReadOpened(const struct stat& info, std::string* error) {
    // A dirty hive is examined as Windows will load it: recovered from its logs.
    std::unique_ptr<HiveLogs> logs =
        HiveLogs::Read(path_, fd_.Get(), static_cast<std::uint64_t>(info.st_size), error);
    if (!logs) return false;
    if (logs_ && logs->Fingerprint() != logs_->Fingerprint()) {
        *error = path_ + ": its logs were changed by another program since they were read";
        return false;
    }
    logs_ = std::move(logs);
    imageFd_ = logs_->Replayed() ? logs_->Descriptor() : fd_.Get();
    imageSize_ = logs_->Replayed() ? logs_->ImageSize() : static_cast<std::uint64_t>(info.st_size);
    if (!ReadHeader(imageFd_, path_, static_cast<off_t>(imageSize_), &minor_, error)) return false;
    const FileIdentity id = IdentityOf(info);
    if (identity_.inode != 0 && id != identity_) {
        *error = path_ + ": was changed by another program since it was read";
        return false;
    }
    identity_ = id;
    if (!LoadContent(error)) return false;
    errno = 0;
    // Never HIVEX_OPEN_UNSAFE: a damaged hive is refused, not patched over.
    reader_.reset(hivex_open(DescriptorPath(imageFd_).c_str(), 0));
    if (!reader_) {
        *error = path_ + ": damaged or truncated hive: " + ErrorText(errno);
        return false;
    }
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    state_ = HiveState::Reading;
    return true;
}

// Reads the file whole and hashes its bytes as they are on disk (the hash
// every later "is it still the file read" compares with); then the
// primary's bytes become the hive's content, here and only here: whatever
// else is known of the hive (its structure, every edit) is of what this
// returns.
bool HiveFile::ReadPrimary(HiveBytes* bytes, std::uint64_t* fileHash, std::string* error) const {
    if (!ReadWholeFile(fd_.Get(), static_cast<std::uint64_t>(identity_.size), bytes)) {
        *error = path_ + ": cannot read: " + ErrorText(errno);
        return false;
    }
    *fileHash = HashBytes(bytes->data(), bytes->size());
    // A dirty hive's content is the image recovered from its logs.
    if (imageFd_ != fd_.Get() && !ReadWholeFile(imageFd_, imageSize_, bytes)) {
        *error = path_ + ": cannot read the hive recovered from its logs: " + ErrorText(errno);
        return false;
    }
    return true;
}

bool HiveFile::LoadContent(std::string* error) {
    HiveBytes bytes;
    std::uint64_t hash = 0;
    if (!ReadPrimary(&bytes, &hash, error)) return false;
    if (hash_ != 0 && hash != hash_) {
        *error = path_ + ": was changed by another program since it was read";
        return false;
    }
    hash_ = hash;
    finding_.clear();
    CheckHiveStructure(bytes.data(), bytes.size(), &finding_);
    if (writable_ && !finding_.empty()) {
        *error = path_ + ": damaged hive, not repaired: " + finding_;
        return false;
    }
    return true;
}

std::unique_ptr<HiveFile> HiveFile::Open(const std::string& path, bool writable,
                                         std::string* error) {
    // The directory as named: the user's own path, links and all.
    const std::string dir = FolderOfPath(path);
    auto directory = [dir, path](std::string* why) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) *why = path + ": cannot open: " + ErrorText(errno);
        return fd;
    };
    return Open(path, NameInPath(path), directory, writable, error);
}

bool HiveFile::IsWholeHive(int fd, const std::string& label, std::string* error) {
    struct stat info {};
    unsigned minor = 0;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = label + ": not a regular file";
        return false;
    }
    if (!ReadHeader(fd, label, info.st_size, &minor, error)) return false;
    errno = 0;
    hive_h* handle = hivex_open(DescriptorPath(fd).c_str(), 0);
    if (!handle) {
        *error = label + ": damaged or truncated hive: " + ErrorText(errno);
        return false;
    }
    hivex_close(handle);
    return true;
}

std::unique_ptr<HiveFile> HiveFile::Open(const std::string& path, const std::string& name,
                                         DirectoryOpener directory, bool writable,
                                         std::string* error) {
    std::unique_ptr<HiveFile> file(new HiveFile(path, name, std::move(directory), writable));
    if (!file->OpenFile(error)) return nullptr;
    return file;
}

CellEditor& HiveFile::Editor() {
    if (!editor_) {
        HiveBytes bytes;
        std::uint64_t hash = 0;
        std::string why = path_ + ": not open";
        const bool read = IsOpen() && ReadPrimary(&bytes, &hash, &why);
        image_ = std::make_unique<HiveImage>(std::move(bytes));
        if (!read) {
            image_->Fail(why);
        } else if (hash != hash_) {
            image_->Fail("it was changed by another program since it was read");
        }
        editor_ = std::make_unique<CellEditor>(*image_, minor_, FileTimeNow());
    }
    return *editor_;
}

bool HiveFile::WriteImage(int fd, std::string* error) {
    if (!IsOpen()) {
        *error = path_ + ": not open";
        return false;
    }
    Editor();
    std::string why;
    if (!editor_->Finish(&why)) {
        *error = path_ + ": cannot write the hive: " + why;
        return false;
    }
    // What is written must be as sound as what was read.
    if (image_->Changed() && !CheckHiveStructure(image_->Data(), image_->Size(), &why)) {
        *error = path_ + ": not written: the edited hive fails its check: " + why;
        return false;
    }
    if (!image_->WriteTo(fd, &why)) {
        *error = path_ + ": cannot write the hive: " + why;
        return false;
    }
    return true;
}

bool HiveFile::CommitTo(const std::string& path, std::string* error) {
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        *error = path + ": cannot create: " + ErrorText(errno);
        return false;
    }
    const bool written = WriteImage(out, error);
    return ::close(out) == 0 && written;
}

bool HiveFile::StillTheFileRead(std::string* why) const {
    struct stat named {
    }, held{};
    std::uint64_t now = 0;
    if (!IsOpen() || ::fstatat(dir_.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(fd_.Get(), &held) != 0 ||
        IdentityOf(named) != identity_ || IdentityOf(held) != identity_ ||
        !HashDescriptor(fd_.Get(), &now) || now != hash_) {
        *why = path_ + ": was changed by another program while it was being repaired";
        return false;
    }
    // A log written meanwhile would be left for Windows to replay over the edit.
    return logs_->StillTheLogsRead(path_, why);
}

void HiveFile::DropReader() {
    reader_.reset();
    if (state_ == HiveState::Reading) state_ = HiveState::Holding;
}

void HiveFile::DropImage() {
    editor_.reset();
    image_.reset();
}

void HiveFile::Park() {
    Close(Released() ? HiveState::Released : HiveState::Parked);
}

bool HiveFile::Unpark(std::string* error) {
    if (IsOpen()) return true;
    if (Released()) {
        *error = path_ + ": already written";
        return false;
    }
    if (OpenFile(error)) return true;
    Close(HiveState::Parked);
    return false;
}

void HiveFile::Release() {
    Close(HiveState::Released);
}

}  // namespace klarix::hive
