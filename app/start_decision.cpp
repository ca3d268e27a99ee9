#include "start_decision.h"

#include <cstdio>
#include <cstring>

namespace klarix {

StartDecision DecideStart(const ElevationState& state, bool relaunched) {
    if (relaunched || !state.uac || state.elevated) return StartDecision::StartAsIs;
    // An administrator's filtered token, or a standard user's (who can type
    // an administrator's password into the prompt).
    if (state.limited || !state.administrator) return StartDecision::StartElevated;
    return StartDecision::StartAsIs;  // an administrator whose token is not split
}

void ArgumentsOf(const char* commandLine, char* arguments, std::size_t capacity) {
    if (capacity == 0) return;
    arguments[0] = '\0';
    if (!commandLine) return;
    const char* at = commandLine;
    // The program's name: up to the closing quote, or to the first blank.
    if (*at == '"') {
        ++at;
        while (*at && *at != '"') ++at;
        if (*at == '"') ++at;
    } else {
        while (*at && *at != ' ' && *at != '\t') ++at;
    }
    while (*at == ' ' || *at == '\t') ++at;
    std::size_t length = std::strlen(at);
    while (length && (at[length - 1] == ' ' || at[length - 1] == '\t')) --length;
    if (length >= capacity) return;  // too long to be anything this program takes
    std::memcpy(arguments, at, length);
    arguments[length] = '\0';
}

void RelaunchFailureMessage(std::uint32_t status, const char* systemText, char* message,
                            std::size_t capacity) {
    if (capacity == 0) return;
    if (status == kErrorCancelled || !systemText || !*systemText) {
        if (status == kErrorCancelled) {
            std::snprintf(message, capacity, "%s", kAdminRightsNeeded);
        } else {
            std::snprintf(message, capacity, "%s\n\nStarting with them failed (error %u).",
                          kAdminRightsNeeded, static_cast<unsigned>(status));
        }
        return;
    }
    std::snprintf(message, capacity, "%s\n\nStarting with them failed: %s", kAdminRightsNeeded,
                  systemText);
}

}  // namespace klarix
