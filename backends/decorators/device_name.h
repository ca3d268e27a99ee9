// Names that reach a device rather than a file. Windows reserves a few names
// in every folder: "NUL", "CON", "COM1" and so on, with or without an
// extension ("nul.reg" is the null device too); and whole namespaces of
// devices have paths of their own (\\.\PhysicalDrive0, \??\C:). A backup
// written to one of them is thrown away, or worse.
#pragma once

#include <string>
#include <string_view>

namespace klarix::decorators {

// True if the last component of `path` (after the last / or \ or drive
// colon) names a device.
bool NamesDevice(std::string_view path);

// True if a Windows path reaches the device namespace rather than a file,
// judged on the path as given and on its full form (GetFullPathNameW's,
// which turns every spelling of the device prefixes, / or \ in any mix,
// into \\.\ or \\?\):
//   - \??\ before anything, with either separator: the system's object
//     namespace, which Windows passes on as it is;
//   - two separators, then "." or "?", then a separator or nothing: the
//     device namespace (\\.\C:, \\.\PhysicalDrive0, \\?\GLOBALROOT\...),
//     but for \\?\ spelled exactly so before a drive (\\?\C:\...) or a
//     share (\\?\UNC\server\share\...), the long form of a file's path;
//   - a share path to the pipes or the mail slots of a machine;
//   - a last component that names a device.
// Both are UTF-8.
bool InDeviceNamespace(std::string_view given, std::string_view full);

// Why a backup cannot be written to `path` before anything is tried: it
// names a device, or something that is not a regular file is there. Empty
// if it may be created. (One implementation per system: backup_file_*.cpp.)
std::string RefusedBackupPath(const std::string& path);

}  // namespace klarix::decorators
