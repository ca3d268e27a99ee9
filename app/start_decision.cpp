/*
 * Decides whether the program runs as it is or starts again elevated, and turns the relaunch into
 * parameters and back. RelaunchParameters writes what ReadRelaunchArguments recognises in the
 * second instance, so both must agree on the switch and on a single word after it. That
 * recognition is meant for DecideStart, where it outranks whatever the token says. Nothing is kept
 * between calls: text goes into the caller's buffers, whose capacity counts the terminator.
 */
#include "start_decision.h"

#include <cstring>

namespace klarix {

namespace {

// Text put together in a fixed buffer, cut short where it would not fit and
// always terminated. (No printf: in the dialog program it would bring in a
// formatter larger than the rest of the program's code.)
class TextBuilder {
public:
    // The capacity must be at least 1, because a terminator is written at once.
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
        // Digits come out last first, 120 as 0, 2, 1, and the copy below turns them round. Testing
        // at the end gives 0 its one digit; the largest number, 4294967295, has ten, which leaves
        // room for the terminator.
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

bool SameWide(const wchar_t* a, const wchar_t* b) {
    while (*a && *a == *b) ++a, ++b;
    // Equal only if both ended together: where one is a prefix of the other, a terminator meets a
    // character here.
    return *a == *b;
}

constexpr std::size_t WideLength(const wchar_t* text) {
    std::size_t length = 0;
    while (text[length]) ++length;
    return length;
}

}  // namespace

bool UacSwitchedOffByPolicy(RegistryAccess& registry) {
    OpenedKey key(registry);
    if (key.Open(kHkeyLocalMachine,
                 "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                 kKeyQueryValue | kKeyWow64_64Key) != kErrorSuccess) {
        return false;
    }
    std::uint8_t data[4] = {};
    std::uint32_t size = sizeof data;
    std::uint32_t type = kRegNone;
    if (registry.QueryValue(key.Handle(), "EnableLUA", &type, data, &size) != kErrorSuccess) {
        return false;
    }
    // The size is tested too, because a shorter value would leave some of the zeros set above in
    // place and pass for a full 0.
    return type == kRegDword && size == sizeof data && data[0] == 0 && data[1] == 0 &&
           data[2] == 0 && data[3] == 0;
}

StartDecision DecideStart(const ElevationState& state, bool relaunched) {
    // Testing the relaunch first keeps a second instance that still lacks rights from starting a
    // third, and so on without end.
    if (relaunched || !state.uac || state.elevated) return StartDecision::StartAsIs;
    // An administrator's filtered token, or a standard user's (who can type
    // an administrator's password into the prompt).
    if (state.limited || !state.administrator) return StartDecision::StartElevated;
    return StartDecision::StartAsIs;  // an administrator whose token is not split
}

bool ReadRelaunchArguments(int count, const wchar_t* const* arguments, char* sid,
                           std::size_t capacity) {
    if (capacity == 0) return false;
    sid[0] = '\0';
    if (!arguments || count < 1 || count > 2 || !arguments[0] ||
        !SameWide(arguments[0], kRelaunchSwitch)) {
        return false;
    }
    if (count == 1) return true;
    const wchar_t* word = arguments[1];
    if (!word) return false;
    std::size_t length = 0;
    // With a capacity of 4, three characters are copied and a fourth is refused, which keeps a
    // place for the terminator. An empty word passes and leaves the SID empty.
    for (; word[length]; ++length) {
        // ASCII only: a SID is nothing else, and nothing else is narrowed here.
        if (word[length] < 0x21 || word[length] > 0x7E || length + 1 >= capacity) {
            sid[0] = '\0';
            return false;
        }
        sid[length] = static_cast<char>(word[length]);
    }
    sid[length] = '\0';
    return true;
}

bool RelaunchParameters(const char* sid, wchar_t* parameters, std::size_t capacity) {
    if (capacity == 0) return false;
    parameters[0] = L'\0';
    constexpr std::size_t kSwitchLength = WideLength(kRelaunchSwitch);
    const std::size_t sidLength = sid ? std::strlen(sid) : 0;
    // The switch has 12 characters, so S-1-5-18 needs 12 + 1 + 8 + 1 = 22 places; without a SID
    // there is no blank and 13 are enough.
    const std::size_t needed = kSwitchLength + (sidLength ? 1 + sidLength : 0) + 1;
    if (needed > capacity) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < kSwitchLength; ++i) parameters[at++] = kRelaunchSwitch[i];
    if (sidLength) {
        parameters[at++] = L' ';
        for (std::size_t i = 0; i < sidLength; ++i) {
            // Goes through unsigned char so that a byte above 0x7F is not sign-extended where char
            // is signed.
            parameters[at++] = static_cast<wchar_t>(static_cast<unsigned char>(sid[i]));
        }
    }
    parameters[at] = L'\0';
    return true;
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
