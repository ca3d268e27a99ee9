// What protects a file, carried from the original to a file that stands in
// for it (its backup, or the new file that replaces it): owner, group, mode,
// POSIX ACLs, the user.* and security.* extended attributes, and on an
// ntfs-3g mount the file's NTFS security descriptor and its attributes
// (hidden, system). Without them another user's hive would take the
// directory's defaults, which on NTFS let every user read and write it.
#pragma once

#include <string>

namespace klarix::hive {

enum class OwnerRule {
    Required,     // a file that replaces the original: its owner and group, or nothing
    IfPermitted,  // a backup: its owner and group where the running user may say so
};

// Copies it all from the open file `from` to the open file `to`; false,
// with one line naming `label` and what could not be carried over, if one
// part the original has cannot be given to `to`.
bool CopyProtection(int from, int to, const std::string& label, OwnerRule owner,
                    std::string* error);

}  // namespace klarix::hive
