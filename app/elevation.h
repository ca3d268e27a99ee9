// The Windows side of the start: what the process's token says, and
// starting the program again with the "runas" verb.
#pragma once

#include <cstdint>

#include "start_decision.h"

namespace klarix {

ElevationState QueryElevationState();
// Starts this program again elevated, with the relaunch switch and `sid`
// (the starting user's, or empty); 0 or the error.
std::uint32_t StartElevated(const char* sid);
// The one message for a failed start with administrator rights.
void ShowRelaunchFailure(std::uint32_t status);

}  // namespace klarix
