/*
 * Decides whether a SID given as text may serve as a key name below HKEY_USERS. A strict
 * left-to-right parse comes first, then the comparison with this instance's own SID; the registry
 * is opened only for text that got past both.
 */
#include "starting_user.h"

#include <cstdint>
#include <cstring>

#include "repair_pass.h"

namespace klarix {

namespace {

// Reads one decimal number of at most `most` (no sign, no leading zero but
// for 0 itself) and moves `text` past it.
bool ReadNumber(const char*& text, std::uint64_t most) {
    if (*text < '0' || *text > '9') return false;
    if (text[0] == '0' && text[1] >= '0' && text[1] <= '9') return false;
    std::uint64_t number = 0;
    while (*text >= '0' && *text <= '9') {
        number = number * 10 + static_cast<std::uint64_t>(*text - '0');
        // Tested after each digit, so the 64-bit number cannot overflow however long the text:
        // with `most` 4294967295, 4294967296 fails at its tenth digit.
        if (number > most) return false;
        ++text;
    }
    return true;
}

}  // namespace

bool IsWellFormedSid(const char* text) {
    if (!text || std::strlen(text) > kMostSidChars) return false;
    if (std::strncmp(text, "S-1-", 4) != 0) return false;
    const char* at = text + 4;
    if (!ReadNumber(at, (std::uint64_t{1} << 48) - 1)) return false;
    int subAuthorities = 0;
    while (*at == '-') {
        ++at;
        if (++subAuthorities > 15 || !ReadNumber(at, 0xFFFFFFFFu)) return false;
    }
    // S-1-5 alone fails here, having no sub-authority.
    return *at == '\0' && subAuthorities >= 1;
}

StartingUser JudgeStartingUser(RegistryAccess& registry, const char* sid, const char* ownSid) {
    if (!IsWellFormedSid(sid)) return StartingUser::Malformed;
    if (ownSid && std::strcmp(sid, ownSid) == 0) return StartingUser::Own;
    OpenedKey hive(registry);
    if (hive.Open(kHkeyUsers, sid, kKeyQueryValue) != kErrorSuccess) return StartingUser::NotLoaded;
    return StartingUser::Accepted;
}

}  // namespace klarix
