// How the program starts: as it is, or again with administrator rights.
#include "start_decision.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory_registry.h"

namespace klarix {
namespace {

// Elevation is expected only when UAC is on, the token is not elevated, this is not already the
// relaunched instance, and the user either holds a limited token or is no administrator. Changing
// one of these must give StartAsIs, which is why the rows differ by so little.
TEST(StartDecision, ByTokenAndSystem) {
    using D = StartDecision;
    struct Case {
        const char* label;
        ElevationState state;  // uac, elevated, limited, administrator
        bool relaunched;
        D decision;
    } const cases[] = {
        {"Windows XP, an administrator", {false, false, false, true}, false, D::StartAsIs},
        {"Windows XP, a standard user", {false, false, false, false}, false, D::StartAsIs},
        {"UAC switched off", {false, false, false, false}, false, D::StartAsIs},
        {"an administrator's filtered token", {true, false, true, true}, false, D::StartElevated},
        {"a standard user", {true, false, false, false}, false, D::StartElevated},
        {"already elevated", {true, true, false, true}, false, D::StartAsIs},
        {"the built-in administrator (no split token)",
         {true, false, false, true},
         false,
         D::StartAsIs},
        // The instance started by a first one never starts a third, even if
        // its token is still not elevated (a test build, or a prompt that
        // gave no rights): it shows the dialog, and Fix reports what it can.
        {"started again, still filtered", {true, false, true, true}, true, D::StartAsIs},
        {"started again, standard user", {true, false, false, false}, true, D::StartAsIs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideStart(c.state, c.relaunched), c.decision) << c.label;
    }
}

// Only the program's own relaunch switch marks the second instance; every
// other start (a dropped file, anything typed) elevates as one without
// arguments does.
TEST(StartDecision, OnlyTheRelaunchSwitchMarksTheRelaunch) {
    // The arguments do not include the program's own name, so the switch must be the first
    // element. Where no relaunch is expected, the SID is expected empty too.
    struct Case {
        const char* label;
        std::vector<const wchar_t*> arguments;
        bool relaunched;
        const char* sid;
    } const cases[] = {
        {"no arguments", {}, false, ""},
        {"the switch alone", {L"--relaunched"}, true, ""},
        {"the switch and a SID",
         {L"--relaunched", L"S-1-5-21-1-2-3-1001"},
         true,
         "S-1-5-21-1-2-3-1001"},
        {"the switch and a word that is no SID: judged later",
         {L"--relaunched", L"garbage"},
         true,
         "garbage"},
        {"a SID alone", {L"S-1-5-18"}, false, ""},
        {"garbage", {L"garbage"}, false, ""},
        {"a dropped file", {L"C:\\Users\\me\\Desktop\\notes.txt"}, false, ""},
        {"two dropped files", {L"C:\\a.txt", L"C:\\b.txt"}, false, ""},
        {"a file dropped after the switch's place", {L"C:\\a.txt", L"--relaunched"}, false, ""},
        {"the switch, a SID and more", {L"--relaunched", L"S-1-5-18", L"x"}, false, ""},
        {"the switch in another case", {L"--RELAUNCHED"}, false, ""},
        {"the switch with more to it", {L"--relaunched=1"}, false, ""},
        {"the switch in fullwidth letters",
         {L"--\xFF52\xFF45\xFF4C\xFF41\xFF55\xFF4E\xFF43\xFF48\xFF45\xFF44"},
         false,
         ""},
        {"the switch and a Cyrillic word", {L"--relaunched", L"S-1-\x0416"}, false, ""},
        {"the switch and an empty word", {L"--relaunched", L""}, true, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that a buffer left unwritten shows up: the SID must be emptied when
        // the arguments are refused and when the switch stands alone.
        char sid[200] = "left over";
        // For the row without arguments the count is 0 and data() may be null, so the pointer must
        // not be read then.
        EXPECT_EQ(ReadRelaunchArguments(static_cast<int>(c.arguments.size()), c.arguments.data(),
                                        sid, sizeof sid),
                  c.relaunched)
            << c.label;
        EXPECT_STREQ(sid, c.sid) << c.label;
    }
    // A word longer than a SID can be is no relaunch's.
    const wchar_t* tooLong[] = {L"--relaunched", L"S-1-5-21-1-2-3-1001"};
    // The SID has 19 characters and needs 20 bytes with its terminator. It must be refused whole
    // rather than cut to 7, since a shortened SID would be a different one.
    char small[8];
    EXPECT_FALSE(ReadRelaunchArguments(2, tooLong, small, sizeof small));
    EXPECT_STREQ(small, "");
}

// Without a SID the text must be the bare switch with no space after it; with one, a single space
// parts the two.
TEST(StartDecision, RelaunchParametersReadBackAsTheRelaunch) {
    for (const char* sid : {"", "S-1-5-21-1-2-3-1001"}) {
        wchar_t parameters[64];
        // The capacity counts wide characters, not bytes, so sizeof would be wrong here.
        ASSERT_TRUE(RelaunchParameters(sid, parameters, 64)) << sid;
        // Copying char by char into a wide string is enough because a SID is plain ASCII.
        EXPECT_EQ(std::wstring(parameters), std::wstring(L"--relaunched") + (*sid ? L" " : L"") +
                                                std::wstring(sid, sid + std::strlen(sid)))
            << sid;
    }
    // The switch is 12 characters, so 13 holds it and the terminator exactly. Adding a space and
    // the 8 characters of this SID would need 22.
    wchar_t tiny[13];
    EXPECT_FALSE(RelaunchParameters("S-1-5-18", tiny, 13));
    // On failure the buffer is left an empty string, not the switch without its SID.
    EXPECT_EQ(tiny[0], L'\0');
    // Null counts as no SID, and the exact fit must succeed.
    EXPECT_TRUE(RelaunchParameters(nullptr, tiny, 13));
}

TEST(StartDecision, RelaunchFailureMessages) {
    char message[256];
    // A cancelled prompt is the user's own choice, so the system's text is dropped and only the
    // need for the rights is stated.
    RelaunchFailureMessage(kErrorCancelled, "The operation was canceled by the user.", message,
                           sizeof message);
    EXPECT_STREQ(message, kAdminRightsNeeded);

    RelaunchFailureMessage(1155, "No application is associated with the specified file.", message,
                           sizeof message);
    EXPECT_EQ(std::string(message), std::string(kAdminRightsNeeded) +
                                        "\n\nStarting with them failed: No application is "
                                        "associated with the specified file.");

    // Without a system text the error number takes its place, so the message still says what
    // failed.
    RelaunchFailureMessage(5, "", message, sizeof message);
    EXPECT_EQ(std::string(message),
              std::string(kAdminRightsNeeded) + "\n\nStarting with them failed (error 5).");

    char tiny[10];
    // A message too long for the buffer is cut to fill it: 9 characters and the terminator.
    // Measuring it as a string relies on that terminator.
    RelaunchFailureMessage(5, "Access is denied.", tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny).size(), sizeof tiny - 1);
}

// Each row plants one registry state. Anything but a readable REG_DWORD of four bytes holding zero
// must count as not switched off.
TEST(StartDecision, UacSwitchedOffOnlyByAZeroDwordInTheMachinesOwnView) {
    constexpr char kPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    // Where a 32-bit process lands on 64-bit Windows when it opens the path above without asking
    // for the 64-bit view.
    constexpr char kRedirected[] =
        "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    struct Case {
        const char* label;
        std::function<void(MemoryRegistry&)> plant;
        bool switchedOff;
    } const cases[] = {
        {"no policy key", [](MemoryRegistry&) {}, false},
        {"the key without EnableLUA",
         [&](MemoryRegistry& r) { r.CreateKey(kHkeyLocalMachine, kPath); }, false},
        {"EnableLUA 0",
         [&](MemoryRegistry& r) { r.PutDword(kHkeyLocalMachine, kPath, "EnableLUA", 0); }, true},
        {"EnableLUA 1",
         [&](MemoryRegistry& r) { r.PutDword(kHkeyLocalMachine, kPath, "EnableLUA", 1); }, false},
        {"EnableLUA \"0\" as text",
         [&](MemoryRegistry& r) { r.PutString(kHkeyLocalMachine, kPath, "EnableLUA", "0"); },
         false},
        {"a REG_DWORD of two zero bytes",
         [&](MemoryRegistry& r) {
             // The bytes are all zero, so only the wrong length can make this row false.
             r.PutValue(kHkeyLocalMachine, kPath, "EnableLUA", kRegDword, {0, 0});
         },
         false},
        {"a REG_DWORD of eight zero bytes",
         [&](MemoryRegistry& r) {
             // Too long is refused as well: reading just the first four bytes would wrongly give
             // 0.
             r.PutValue(kHkeyLocalMachine, kPath, "EnableLUA", kRegDword,
                        std::vector<std::uint8_t>(8));
         },
         false},
        {"the key cannot be read",
         [&](MemoryRegistry& r) {
             // The value does say 0, so the expected false comes from the denied read alone: a
             // failed query does not count as switched off.
             r.PutDword(kHkeyLocalMachine, kPath, "EnableLUA", 0);
             r.DenyAccess(kHkeyLocalMachine, kPath, kKeyQueryValue);
         },
         false},
        // A 32-bit process on 64-bit Windows: the machine's policy is in the
        // 64-bit view, whatever the redirected 32-bit one holds.
        {"under WOW64, 0 in the 64-bit view",
         [&](MemoryRegistry& r) {
             // The two views hold opposite values, so reading the wrong one gives the wrong
             // answer. This row alone would also pass if either view's 0 were accepted; the next
             // one rules that out.
             r.RedirectAsWow64(true);
             r.PutDword(kHkeyLocalMachine, kPath, "EnableLUA", 0);
             r.PutDword(kHkeyLocalMachine, kRedirected, "EnableLUA", 1);
         },
         true},
        {"under WOW64, 0 in the 32-bit view only",
         [&](MemoryRegistry& r) {
             // The mirror of the row above: a 0 in the redirected key must be ignored.
             r.RedirectAsWow64(true);
             r.PutDword(kHkeyLocalMachine, kPath, "EnableLUA", 1);
             r.PutDword(kHkeyLocalMachine, kRedirected, "EnableLUA", 0);
         },
         false},
    };
    for (const Case& c : cases) {
        // A new registry for each row, so that no planted value, denied access or redirection
        // carries over.
        MemoryRegistry registry;
        c.plant(registry);
        EXPECT_EQ(UacSwitchedOffByPolicy(registry), c.switchedOff) << c.label;
        // Every key opened must be closed again, also where the value is missing, malformed or
        // unreadable.
        EXPECT_EQ(registry.OpenHandleCount(), 0) << c.label;
    }
}

}  // namespace
}  // namespace klarix
