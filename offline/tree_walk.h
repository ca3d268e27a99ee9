// The way from the directory the user gave down to a hive's directory, taken
// one name at a time and never through a symbolic link: a link anywhere below
// that directory could lead the repair, its backup and its new file out of the
// installation. The directory reached is remembered (device and inode), so
// that every later walk must reach the very same one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace klarix::hive {

struct TreeWalk {
    std::string top;                  // opened as given, links and all
    std::vector<std::string> below;   // each opened without following a link
    dev_t device = 0;                 // of the directory reached, once known
    ino_t inode = 0;
};

// The walk to the directory of `path`: from `tree` if it is given (every
// name between it and the file is walked), else from the file's own
// directory as named. `*name` is the file's name in it.
TreeWalk WalkTo(const std::string& tree, const std::string& path, std::string* name);

// Why a walk stopped: the number of names of `below` it had passed, the
// error, and whether the name that stopped it is a symbolic link.
struct WalkStop {
    std::size_t at = 0;
    bool top = false;  // the given directory itself could not be opened
    int error = 0;
    bool link = false;
    bool otherDirectory = false;  // reached a directory other than the one seen first
};

// Opens the directory (O_DIRECTORY, close-on-exec); -1 with `*stop` set.
// Only system calls that are safe in a signal handler are used, and no
// memory is allocated.
int OpenWalked(const TreeWalk& walk, WalkStop* stop);

// The line for the user on why the walk stopped.
std::string WalkFailure(const TreeWalk& walk, const WalkStop& stop);

// The same, with that line on failure; a first walk records the directory
// it reached in `*walk`.
int OpenWalked(TreeWalk* walk, std::string* error);

}  // namespace klarix::hive
