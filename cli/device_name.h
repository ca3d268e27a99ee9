// Windows reserves a few names for devices in every folder: "NUL",
// "CON", "COM1" and so on, with or without an extension ("nul.reg" is the
// null device too). A backup written to one of them is thrown away.
#pragma once

#include <string>
#include <string_view>

namespace klarix::cli {

// True if the last component of `path` (after the last / or \ or drive
// colon) names a device, or if `path` is in the device namespace (\\.\ or
// \\?\ before a device name).
bool NamesDevice(std::string_view path);

// Why a backup cannot be written to `path` before anything is tried: it
// names a device, or something that is not a regular file is there. Empty
// if it may be created.
std::string RefusedBackupPath(const std::string& path);

}  // namespace klarix::cli
