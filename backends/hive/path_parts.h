// A file's path taken apart at its last slash, as the file functions here
// need it: the folder to open and the name to look up in it.
#pragma once

#include <string>

namespace klarix::hive {

// The folder `path` names its file in: "." for a bare name, "/" for a file
// at the root.
std::string FolderOfPath(const std::string& path);

// The last component of `path`: all of it for a bare name.
std::string NameInPath(const std::string& path);

}  // namespace klarix::hive
