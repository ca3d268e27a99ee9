// How the program starts on a system with User Account Control: as it is,
// or again with administrator rights through the "runas" verb, which does
// not go through the open command that the worm redirects. Pure decisions,
// with no Windows calls, so that they can be checked anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klarix {

// What the process's token says, as far as the system can tell.
struct ElevationState {
    bool uac = false;       // the system has UAC and it is on (Vista and later)
    bool elevated = false;  // the token has administrator rights in full
    bool limited = false;   // a split token's filtered half (an administrator, not elevated)
    bool administrator = false;  // the token counts as a member of Administrators
};

enum class StartDecision {
    StartAsIs,        // Windows XP, UAC off, or already elevated
    StartElevated,    // start again with "runas", then end
};

// `relaunched`: this instance was started by a first one (it was given an
// argument); it never starts yet another, whatever its token says.
StartDecision DecideStart(const ElevationState& state, bool relaunched);

// The arguments of a command line as GetCommandLine gives it (the program's
// name first, quoted or not), without the spaces around them; an empty
// string if there are none or they do not fit.
void ArgumentsOf(const char* commandLine, char* arguments, std::size_t capacity);

// ShellExecuteEx's status when the user declined the elevation prompt.
inline constexpr std::uint32_t kErrorCancelled = 1223;

inline constexpr char kAdminRightsNeeded[] =
    "Administrator rights are needed to repair the registry. Nothing has been changed.";

// The message shown when starting again with administrator rights failed:
// the one above if the user declined, otherwise with the system's text for
// the error. Always terminated within `capacity`.
void RelaunchFailureMessage(std::uint32_t status, const char* systemText, char* message,
                            std::size_t capacity);

}  // namespace klarix
