/*
 * Creates, fills, swaps in and removes the files of a save, working by name relative to an open
 * directory descriptor. BackUpBeside chains the steps for a backup: CreateNewFile claims a free
 * name and notes it for cleanup on a stop, CopyInto fills and verifies the file, and a failure
 * removes it again. Paths joined by Named serve the error messages only.
 */
#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "backup_name.h"
#include "file_protection.h"
#include "stop_cleanup.h"

namespace klarix::hive {

std::string Directory::Named(const std::string& name) const {
    // Directory "." gives "SAM", "/" gives "/SAM" and "/mnt" gives "/mnt/SAM", without a doubled
    // slash.
    return shown.empty() || shown == "." ? name : shown == "/" ? "/" + name : shown + "/" + name;
}

bool FileOps::CopyInto(const Directory& dir, const std::string& from, int out,
                       const std::string& outName, std::uint64_t* hash, std::string* error) {
    const std::string source = dir.Named(from);
    const std::string target = dir.Named(outName);
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, and the type check below
    // looks at the descriptor, so it judges the very file that is read.
    const int in = ::openat(dir.fd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        *error = source + ": cannot read: " + ErrnoText();
        return false;
    }
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = source + ": not a regular file";
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = source + ": cannot read: " + ErrnoText();
            ok = false;
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            // A write may take fewer bytes than asked: if 65536 were read and 40000 written, the
            // next turn writes the other 25536 from where this one stopped.
            const ssize_t put = ::write(out, buffer.data() + done, got - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                *error = target + ": cannot write: " + ErrnoText();
                ok = false;
                break;
            }
            done += put;
        }
    }
    // Owned like the original where the running user may say so; otherwise
    // the backup stays the running user's, with the original's mode and the
    // rest of its protection. Until then it is the running user's alone.
    if (ok) ok = CopyProtection(in, out, source, OwnerRule::IfPermitted, error);
    if (ok && ::fsync(out) != 0) {
        *error = target + ": cannot flush: " + ErrnoText();
        ok = false;
    }
    // The hash is read from the copy after the flush, not from the buffers, which is why `out`
    // must be open for reading too.
    if (ok && !HashDescriptor(out, hash)) {
        *error = target + ": cannot read back: " + ErrnoText();
        ok = false;
    }
    ::close(in);
    return ok;
}

bool FileOps::WriteHive(HiveFile& hive, int out, const std::string&, std::string* error) {
    return hive.WriteImage(out, error);
}

bool FileOps::Replace(const Directory& dir, const std::string& from, const std::string& to,
                      std::string* error) {
    // Rename swaps the name in one step, so `to` is either the old file or the complete new one;
    // on failure both files stay as they were.
    if (::renameat(dir.fd, from.c_str(), dir.fd, to.c_str()) != 0) {
        *error = dir.Named(to) + ": cannot replace: " + ErrnoText();
        return false;
    }
    // The rename is done either way; flushing the directory makes it last.
    ::fsync(dir.fd);
    return true;
}

void FileOps::Remove(const Directory& dir, const std::string& name) {
    ::unlinkat(dir.fd, name.c_str(), 0);
}

CreatedFile CreateNewFile(const Directory& dir, const TreeWalk& walk,
                          const std::function<std::string(int attempt)>& candidate,
                          std::string* error) {
    CreatedFile made;
    for (int attempt = 1; attempt <= kMostNameAttempts; ++attempt) {
        const std::string name = candidate(attempt);
        // The file and its note for a stop come into being together.
        StopsHeld held;
        // O_EXCL makes checking and claiming the name a single step, and mode 0600 keeps the
        // contents private until CopyProtection runs. O_RDWR allows the later read back.
        const int fd = ::openat(dir.fd, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            made.fd = fd;
            made.name = name;
            made.stopToken = NoteCreated(walk, name);
            return made;
        }
        // Only a taken name is worth another attempt; other errors, such as a full or read-only
        // disk, end the search at once.
        if (errno != EEXIST) {
            *error = dir.Named(name) + ": cannot create: " + ErrnoText();
            return made;
        }
    }
    *error = dir.Named(candidate(1)) + ": no free name for a new file";
    return made;
}

// On success the file is closed but its stop token stays in `made`, so the caller still has to
// settle it.
bool BackUpBeside(FileOps& ops, const Directory& dir, const TreeWalk& walk, const std::string& from,
                  const std::function<std::string(int attempt)>& candidate, CreatedFile* made,
                  std::uint64_t* hash, std::string* error) {
    *made = CreateNewFile(dir, walk, candidate, error);
    if (made->fd < 0) return false;
    bool ok = ops.CopyInto(dir, from, made->fd, made->name, hash, error);
    // A close can report a late write error, so it counts as a failed backup, but it doesn't
    // overwrite an earlier error message.
    if (::close(made->fd) != 0 && ok) {
        *error = dir.Named(made->name) + ": cannot close: " + ErrnoText();
        ok = false;
    }
    made->fd = -1;
    if (!ok) {
        // Removed before its note is dropped, so a stop between the two still knows of the file.
        ops.Remove(dir, made->name);
        ForgetCreated(made->stopToken);
        made->stopToken = -1;
    }
    return ok;
}

}  // namespace klarix::hive
