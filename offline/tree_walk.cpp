/*
 * Splits a hive's path into a starting directory and the names below it, then opens those names
 * one by one, each relative to the directory before it. The overload taking a `TreeWalk*` records
 * the directory first reached; after that both overloads refuse any other. A failed walk leaves
 * its details in a `WalkStop`, which `WalkFailure` turns into a message.
 */
#include "tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "error_text.h"
#include "path_parts.h"

namespace klarix::hive {

namespace {

// `path` split at its slashes, empty parts (doubled or trailing slashes) dropped.
std::vector<std::string> Names(const std::string& path) {
    // "/a//b/" gives "a" and "b": a part is kept only if it ends after it starts.
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// A lone "/" is kept, so the root does not become an empty path.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

TreeWalk WalkTo(const std::string& tree, const std::string& path, std::string* name) {
    TreeWalk walk;
    const std::string top = WithoutTrailingSlashes(tree);
    // The character after the prefix must be a slash, or "/mnt/win" would match "/mnt/windows/x".
    // The root already ends in its slash and needs the second test.
    if (!top.empty() && path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
        (path[top.size()] == '/' || top == "/")) {
        walk.top = top;
        walk.below = Names(path.substr(top.size()));
    } else {
        walk.top = FolderOfPath(path);
        walk.below = {NameInPath(path)};
    }
    *name = walk.below.empty() ? std::string() : walk.below.back();
    // The last name is the file itself and is not walked. With tree "/mnt/win" and path
    // "/mnt/win/a/b/F", `below` is "a", "b" and `*name` is "F".
    if (!walk.below.empty()) walk.below.pop_back();
    return walk;
}

int OpenWalked(const TreeWalk& walk, WalkStop* stop) {
    *stop = WalkStop{};
    int dir = ::open(walk.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        stop->error = errno;
        stop->top = true;
        return -1;
    }
    for (const std::string& name : walk.below) {
        const int next =
            ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Saved before `fstatat` and `close`, which may overwrite `errno`.
            stop->error = errno;
            struct stat info {};
            stop->link = ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(info.st_mode);
            ::close(dir);
            return -1;
        }
        ::close(dir);
        dir = next;
        ++stop->at;
    }
    // An inode of 0 means no directory is recorded yet. Device and inode are compared together
    // because inode numbers are unique only within one file system.
    if (walk.inode != 0) {
        struct stat info {};
        if (::fstat(dir, &info) != 0 || info.st_dev != walk.device || info.st_ino != walk.inode) {
            stop->otherDirectory = true;
            ::close(dir);
            return -1;
        }
    }
    // The caller owns this descriptor and must close it.
    return dir;
}

std::string WalkFailure(const TreeWalk& walk, const WalkStop& stop) {
    std::string reached = walk.top;
    // With top "/mnt", names "a", "b" and `at` 1, this builds "/mnt/a", and the name that failed
    // is "/mnt/a/b".
    for (std::size_t i = 0; i < stop.at && i < walk.below.size(); ++i) {
        reached += (reached == "/" ? "" : "/") + walk.below[i];
    }
    if (stop.otherDirectory) return reached + ": is not the directory it was when it was read";
    if (!stop.top && stop.at < walk.below.size()) {
        const std::string named = reached + (reached == "/" ? "" : "/") + walk.below[stop.at];
        if (stop.link) return named + ": is a symbolic link; no link below " + walk.top + " is followed";
        return named + ": cannot open the directory: " + ErrorText(stop.error);
    }
    return reached + ": cannot open the directory: " +
           ErrorText(stop.error);
}

int OpenWalked(TreeWalk* walk, std::string* error) {
    WalkStop stop;
    const int dir = OpenWalked(*walk, &stop);
    if (dir < 0) {
        *error = WalkFailure(*walk, stop);
        return -1;
    }
    struct stat info {};
    // Recorded once only, so later walks are held to the first directory.
    if (walk->inode == 0 && ::fstat(dir, &info) == 0) {
        walk->device = info.st_dev;
        walk->inode = info.st_ino;
    }
    return dir;
}

}  // namespace klarix::hive
