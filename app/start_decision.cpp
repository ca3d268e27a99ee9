#include "start_decision.h"

#include <cstring>

namespace klarix {

namespace {

// Text put together in a fixed buffer, cut short where it would not fit and
// always terminated. (No printf: in the dialog program it would bring in a
// formatter larger than the rest of the program's code.)
class TextBuilder {
public:
    TextBuilder(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
        buffer_[0] = '\0';
    }
    void Append(const char* text) {
        while (*text && used_ + 1 < capacity_) buffer_[used_++] = *text++;
        buffer_[used_] = '\0';
    }
    void AppendNumber(std::uint32_t number) {
        char digits[11];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number);
        char text[11];
        for (std::size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
        text[count] = '\0';
        Append(text);
    }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

}  // namespace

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
    TextBuilder text(message, capacity);
    text.Append(kAdminRightsNeeded);
    if (status == kErrorCancelled) return;
    if (systemText && *systemText) {
        text.Append("\n\nStarting with them failed: ");
        text.Append(systemText);
    } else {
        text.Append("\n\nStarting with them failed (error ");
        text.AppendNumber(status);
        text.Append(").");
    }
}

}  // namespace klarix
