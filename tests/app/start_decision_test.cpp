// How the program starts: as it is, or again with administrator rights.
#include "start_decision.h"

#include <gtest/gtest.h>

#include <string>

namespace klarix {
namespace {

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
        {"the built-in administrator (no split token)", {true, false, false, true}, false,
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

TEST(StartDecision, ArgumentsOfACommandLine) {
    struct Case {
        const char* line;
        const char* arguments;
    } const cases[] = {
        {"VorbelKlarix.exe", ""},
        {"\"C:\\Program Files\\VorbelKlarix.exe\"", ""},
        {"\"C:\\Program Files\\VorbelKlarix.exe\" S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001"},
        {"C:\\VorbelKlarix.exe   S-1-5-18  ", "S-1-5-18"},
        {"C:\\VorbelKlarix.exe\tS-1-5-18", "S-1-5-18"},
        {"VorbelKlarix.exe a b", "a b"},
        {"\"unterminated quote S-1-5-18", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        char arguments[64];
        ArgumentsOf(c.line, arguments, sizeof arguments);
        EXPECT_STREQ(arguments, c.arguments) << c.line;
    }
    // Too long to be a SID: nothing, rather than its first part.
    char small[8];
    ArgumentsOf("x.exe S-1-5-21-1-2-3", small, sizeof small);
    EXPECT_STREQ(small, "");
    ArgumentsOf(nullptr, small, sizeof small);
    EXPECT_STREQ(small, "");
}

TEST(StartDecision, RelaunchFailureMessages) {
    char message[256];
    RelaunchFailureMessage(kErrorCancelled, "The operation was canceled by the user.", message,
                           sizeof message);
    EXPECT_STREQ(message, kAdminRightsNeeded);

    RelaunchFailureMessage(1155, "No application is associated with the specified file.", message,
                           sizeof message);
    EXPECT_EQ(std::string(message), std::string(kAdminRightsNeeded) +
                                        "\n\nStarting with them failed: No application is "
                                        "associated with the specified file.");

    RelaunchFailureMessage(5, "", message, sizeof message);
    EXPECT_EQ(std::string(message),
              std::string(kAdminRightsNeeded) + "\n\nStarting with them failed (error 5).");

    char tiny[10];
    RelaunchFailureMessage(5, "Access is denied.", tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny).size(), sizeof tiny - 1);
}

}  // namespace
}  // namespace klarix
