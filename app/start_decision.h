// How the program starts on a system with User Account Control: as it is,
// or again with administrator rights through the "runas" verb, which does
// not go through the open command that the worm redirects. Pure decisions,
// with no Windows calls (the registry only through RegistryAccess), so that
// they can be checked anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "registry_access.h"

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

// True if policy has switched UAC off (EnableLUA, a REG_DWORD 0, in the
// machine's 64-bit view): every process then runs with its user's full token.
// Absent, of another type or unreadable: UAC is taken to be on.
bool UacSwitchedOffByPolicy(RegistryAccess& registry);

// `relaunched`: this instance was started by a first one (its command line
// is the relaunch's, see below); it never starts yet another, whatever its
// token says.
StartDecision DecideStart(const ElevationState& state, bool relaunched);

// The switch a first instance starts the second with, before the starting
// user's SID. Only this exact switch marks the relaunch: a file dropped on
// the program, or any other argument, is a start like one without arguments.
inline constexpr wchar_t kRelaunchSwitch[] = L"--relaunched";

// True if `arguments` (those after the program's name) are the relaunch's:
// the switch alone, or the switch and one ASCII word that fits `capacity`,
// the SID, copied into `sid` ("" when there is none; a SID still to be
// checked). False for anything else, with `sid` empty.
bool ReadRelaunchArguments(int count, const wchar_t* const* arguments, char* sid,
                           std::size_t capacity);

// The relaunch's parameters for `sid` (may be empty): the switch, a blank
// and the SID. False, with `parameters` empty, if they do not fit.
bool RelaunchParameters(const char* sid, wchar_t* parameters, std::size_t capacity);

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
