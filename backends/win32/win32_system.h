// What the repair needs to know about the running Windows beyond the
// registry itself: whether this 32-bit program runs on 64-bit Windows, and
// who its user is.
#pragma once

#include <cstddef>

#include "repair_pass.h"

namespace klarix {

// True under WOW64: the machine's Run key then has a 64-bit view as well.
bool RunsUnderWow64();
// The Run keys of this system.
AutorunLayout LiveAutorunLayout();
// This process's user as a string SID; false if it cannot be found out.
bool CurrentUserSid(char* sid, std::size_t capacity);

}  // namespace klarix
