/*
 * Finds the logs beside a hive, reads them, and where they have to be replayed holds the recovered
 * hive in a memory file. HiveLogs::Read drives this: it lists and loads the logs, checks the
 * primary's header to see whether a replay is needed, and hands primary and logs to ReplayLogs. It
 * also keeps a fingerprint of the logs it read. StillTheLogsRead later builds that fingerprint
 * again and compares, so both must go through the same listing and reading code.
 */
#include "hive_log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "error_text.h"
#include "hive_file.h"
#include "path_parts.h"

namespace klarix::hive {

const char kStartWindowsOnce[] =
    "start Windows once and shut it down fully (Shift + Shut down, or Fast Startup off), "
    "then run klarix again";

namespace {

// No log Windows writes comes near this; reading one bigger is refused
// rather than risking the memory of the machine being repaired.
constexpr std::uint64_t kLargestLog = std::uint64_t{1} << 30;

// This order, not the directory's, is the order in which logs are replayed and fingerprinted, so
// two listings of the same files give the same result.
const char* const kSuffixes[] = {".log1", ".log2", ".log"};

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 letters, must
// match exactly.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Reads from offset 0 with pread, so the descriptor's own position neither matters nor moves. A
// file that ends before `size` is a failure, not a short result.
bool ReadAll(int fd, std::uint64_t size, std::vector<std::uint8_t>* out) {
    out->resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out->size()) {
        const ssize_t got =
            ::pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The path opens the log; the bare name serves the messages and shows whether a suffix was already
// taken.
struct Found {
    std::string path;
    std::string name;
};

// The logs' names beside `path`, by suffix; false if the directory cannot be
// listed or two names differ only in letter case.
bool FindLogs(const std::string& path, std::vector<Found>* found, std::string* error) {
    const std::string dir = FolderOfPath(path);
    const std::string hiveName = NameInPath(path);
    // Each log is named as the hive is: by the same folder, as given.
    const std::string prefix = path.substr(0, path.size() - hiveName.size());
    // Both sides are compared in lower case: for the hive NTUSER.DAT, a file ntuser.dat.LOG1
    // matches ntuser.dat plus .log1.
    const std::string base = Lower(hiveName);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the listing owns the descriptor and closedir closes it, so it is closed by hand
    // only when fdopendir fails.
    DIR* listing = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
    if (!listing) {
        if (dirFd >= 0) ::close(dirFd);
        *error = path + ": cannot look for its logs: " + ErrorText(errno);
        return false;
    }
    // One slot for each suffix, in the order of kSuffixes; a slot already filled reveals a second
    // log of the same kind.
    std::vector<Found> bySuffix(std::size(kSuffixes));
    bool ok = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const std::string lower = Lower(name);
        for (std::size_t s = 0; s < std::size(kSuffixes); ++s) {
            if (lower != base + kSuffixes[s]) continue;
            if (!bySuffix[s].name.empty()) {
                // Windows sees one file where this directory holds two.
                *error = path;
                *error += ": has two logs, " + bySuffix[s].name;
                *error += " and " + name + "; which one Windows uses cannot be told";
                ok = false;
            }
            bySuffix[s] = {prefix + name, name};
        }
    }
    ::closedir(listing);
    if (!ok) return false;
    // Suffixes without a file are left out. A hive with no logs at all is a success with nothing
    // found.
    for (Found& f : bySuffix) {
        if (!f.name.empty()) found->push_back(std::move(f));
    }
    return true;
}

// A replaced file shows in its device or inode number, one rewritten in place in its size or
// modification time. The caller adds a hash of the content, which catches changes that leave all
// of these alike.
std::string Identity(const struct stat& info) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

// Reads every log found, checked to be a regular file reached by its own
// name, into `inputs`; the fingerprint says which files they were.
bool ReadLogFiles(const std::string& hive, const std::vector<Found>& found,
                  std::vector<LogInput>* inputs, std::vector<std::uint64_t>* hashes,
                  std::string* fingerprint, std::string* error) {
    for (const Found& f : found) {
        // O_NOFOLLOW makes a symbolic link fail with ELOOP, which the message below relies on.
        // O_NONBLOCK keeps the open from hanging on a pipe that nobody writes to, so that the file
        // type check can turn it down.
        const int fd =
            ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            // Building the message may change errno, so it is copied first.
            const int why = errno;
            *error = hive + ": its log " + f.name;
            *error += why == ELOOP ? std::string(" is a symbolic link")
                                   : " cannot be read: " + ErrorText(why);
            *error += "; a hive is examined only with its own logs";
            return false;
        }
        struct stat info {};
        // The check looks at the open descriptor, not the name, so it concerns the very file that
        // is read next.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            *error = hive + ": its log " + f.name +
                     " is not a regular file; a hive is examined only with its own logs";
            return false;
        }
        LogInput input;
        input.name = f.path;
        std::uint64_t hash = 0;
        // The order matters: the size is checked before ReadAll allocates that much memory, and
        // the hash is taken only once the bytes are in.
        const bool read = static_cast<std::uint64_t>(info.st_size) <= kLargestLog &&
                          ReadAll(fd, static_cast<std::uint64_t>(info.st_size), &input.bytes) &&
                          HashDescriptor(fd, &hash);
        const int why = errno;
        ::close(fd);
        if (!read) {
            *error = hive + ": its log " + f.name +
                     (static_cast<std::uint64_t>(info.st_size) > kLargestLog
                          ? std::string(" is too big to be a log")
                          : " cannot be read: " + ErrorText(why));
            return false;
        }
        *fingerprint += f.path + "=" + Identity(info) + "#" + std::to_string(hash) + "\n";
        hashes->push_back(hash);
        inputs->push_back(std::move(input));
    }
    return true;
}

// Copies the bytes into a file that exists only in memory and returns its descriptor, which the
// caller must close. On failure it returns -1 and leaves nothing open.
int MemoryFile(const std::vector<std::uint8_t>& bytes) {
    const int fd = ::memfd_create("klarix-recovered-hive", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(put);
    }
    return fd;
}

}  // namespace

HiveLogs::~HiveLogs() {
    DropImage();
}

// Resetting to -1 makes a second call harmless, such as the destructor's after an earlier drop.
void HiveLogs::DropImage() {
    if (memoryFd_ >= 0) ::close(memoryFd_);
    memoryFd_ = -1;
}

// Returns null with `error` set on failure. A result without an image means that nothing was
// replayed and the primary stands as it is. The descriptor stays the caller's and is not closed
// here.
std::unique_ptr<HiveLogs> HiveLogs::Read(const std::string& path, int fd, std::uint64_t size,
                                         std::string* error) {
    std::unique_ptr<HiveLogs> logs(new HiveLogs);
    std::vector<Found> found;
    if (!FindLogs(path, &found, error)) return nullptr;
    std::vector<LogInput> inputs;
    if (!ReadLogFiles(path, found, &inputs, &logs->hashes_, &logs->fingerprint_, error))
        return nullptr;
    // Paths and hashes both follow the order of `found`, so the same index in each means the same
    // log.
    for (const Found& f : found) logs->paths_.push_back(f.path);

    // A clean hive with no log that holds anything is not read twice.
    std::uint8_t block[512] = {};
    const bool headerRead =
        ::pread(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block);
    bool anyLog = false;
    for (const LogInput& input : inputs) anyLog |= !input.bytes.empty();
    // A dirty primary goes on to the replay even with no logs, so that ReplayLogs decides what
    // that means. A file shorter than the 512-byte block is returned here without a replay, with
    // its logs' fingerprint kept.
    if (!headerRead || (!anyLog && !PrimaryDirty(block, sizeof block))) return logs;

    {
        // The primary is held only while it is replayed.
        std::vector<std::uint8_t> primary;
        if (size > (std::uint64_t{1} << 32) || !ReadAll(fd, size, &primary)) {
            *error = path + ": cannot read: " + ErrorText(errno);
            return nullptr;
        }
        logs->replay_ = ReplayLogs(primary, inputs);
    }
    // Only a refusal ends the read; an outcome that replayed nothing still returns the logs,
    // without an image.
    if (logs->replay_.outcome == LogReplay::Outcome::Refused) {
        *error =
            path + ": cannot be fully examined: " + logs->replay_.reason + "; " + kStartWindowsOnce;
        return nullptr;
    }
    if (logs->Replayed()) {
        logs->memoryFd_ = MemoryFile(logs->replay_.image);
        // The size has to be taken before the next line empties the image.
        logs->imageSize_ = logs->replay_.image.size();
        logs->replay_.image = {};
        if (logs->memoryFd_ < 0) {
            *error = path + ": cannot hold the hive recovered from its logs: " + ErrorText(errno);
            return nullptr;
        }
    }
    return logs;
}

// Lists and reads the logs afresh, so a log that was added, removed or altered changes the
// fingerprint. A log that appears where there was none differs from the empty fingerprint, and a
// log that can no longer be read counts as changed too.
bool HiveLogs::StillTheLogsRead(const std::string& path, std::string* why) const {
    std::vector<Found> found;
    std::vector<LogInput> inputs;
    std::vector<std::uint64_t> hashes;
    std::string fingerprint;
    if (!FindLogs(path, &found, why) ||
        !ReadLogFiles(path, found, &inputs, &hashes, &fingerprint, why) ||
        fingerprint != fingerprint_) {
        *why = path + ": its logs were changed by another program while it was being repaired";
        return false;
    }
    return true;
}

}  // namespace klarix::hive
