// The user who started the program, when an elevated instance runs as
// another user (a standard user who typed an administrator's password into
// the elevation prompt). That user's own policy value is under
// HKEY_USERS\<SID>, not under this instance's HKEY_CURRENT_USER. The SID
// arrives on the command line, so it is believed only if it is well formed
// and names a hive that is loaded.
#pragma once

#include "registry_access.h"

namespace klarix {

// S-1-<authority>-<sub-authority>..., decimal, 1 to 15 sub-authorities of at
// most 32 bits each, an authority of at most 48 bits; nothing else.
bool IsWellFormedSid(const char* text);

enum class StartingUser {
    Malformed,  // not a SID: ignored
    Own,        // this instance's own user: HKEY_CURRENT_USER already is that hive
    NotLoaded,  // no hive of that user under HKEY_USERS: nothing to reset
    Accepted,   // its policy value is reset as well
};

// `ownSid` may be null when it could not be found out.
StartingUser JudgeStartingUser(RegistryAccess& registry, const char* sid, const char* ownSid);

}  // namespace klarix
