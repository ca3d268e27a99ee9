// Finds the hives of a Windows installation mounted under Linux: the
// machine's SOFTWARE hive and every profile's NTUSER.DAT and UsrClass.dat,
// for Windows XP ("Documents and Settings") as for later versions ("Users").
// Names are matched without regard to letter case, as Windows matches them.
#pragma once

#include <string>
#include <vector>

namespace klarix::hive {

struct ProfileHives {
    std::string name;      // the profile directory's name
    std::string ntuser;    // empty if the profile has none
    std::string usrclass;  // empty if the profile has none
};

struct Installation {
    std::string software;                // System32/config/SOFTWARE
    std::vector<ProfileHives> profiles;  // in name order
    // The directory every hive was found below: none of the names between
    // it and a hive may be a symbolic link. Empty for hive files given one
    // by one, whose directories are taken as named.
    std::string tree;
};

// `windowsDir` is the Windows directory (or the volume that holds it). The
// paths found are absolute, below the volume's directory (`tree`). Links
// are not taken as profiles or homes: Windows' own junctions ("All Users",
// "Documents and Settings" on later versions) point at directories listed
// under their own names.
bool FindInstallation(const std::string& windowsDir, Installation* out, std::string* error);

}  // namespace klarix::hive
