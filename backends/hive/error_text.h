// What a system call's error number says, for the one line a failure gets.
#pragma once

#include <string>

namespace klarix::hive {

// The system's text for `error`; "unknown error" for 0 (a call that failed
// without setting errno, as a short read does).
std::string ErrorText(int error);

// The same for the current errno.
std::string ErrnoText();

}  // namespace klarix::hive
