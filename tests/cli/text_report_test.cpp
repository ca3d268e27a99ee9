/*
 * Runs `check` in memory on a registry planted with partial damage and compares what klarix
 * prints, first as one whole text, then only in the state line of a key that fails to open. Both
 * tests plant the damage first, hand the registry to the command line through RunOn, and then
 * judge the captured output and the exit code. The first pins wording, order and counts together,
 * so a change to the report's layout has to be made in the expected text as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli_fixtures.h"

namespace klarix::cli {

using report::kExitUnreachable;

namespace {

// The whole text report of one check, as a person reads it.
TEST(TextReport, Layout) {
    MemoryRegistry registry;
    testing::PlantPartialDamage(registry);
    const auto run = testing::RunOn(registry, {"check"});
    // A raw string, so each backslash is one the report prints: the escape byte in the batfile
    // value must appear as the four characters \x1b. Sizes include the terminator: `"%1" %*` has 7
    // characters and shows as 8 bytes, and 200 x's plus ` %1` give 204. The summary's 8 are four
    // command keys, the policy value and three Run values; missing keys and values are not
    // counted.
    const std::string expected = R"(klarix check: nothing has been changed

Command keys:
  HKEY_CLASSES_ROOT\exefile\shell\open\command
    state:  damaged
    found:  "C:\\WINDOWS\\system32\\vorbel.exe \"%1\" %*" (REG_SZ, 39 bytes)
    action: would restore to "\"%1\" %*"
  HKEY_CLASSES_ROOT\comfile\shell\open\command
    state:  damaged
    found:  "\"%1\" %* " (REG_SZ, 9 bytes)
    action: would restore to "\"%1\" %*"
  HKEY_CLASSES_ROOT\batfile\shell\open\command
    state:  damaged
    found:  "w\x1b[2J\xff%1" (REG_EXPAND_SZ, 9 bytes)
    action: would restore to "\"%1\" %*"
  HKEY_CLASSES_ROOT\piffile\shell\open\command
    state:  key missing (status 2)
    action: none
  HKEY_CLASSES_ROOT\regfile\shell\open\command
    state:  value missing (status 2)
    action: none
  HKEY_CLASSES_ROOT\scrfile\shell\open\command
    state:  correct
    found:  "\"%1\" %*" (REG_SZ, 8 bytes)
    action: none
  HKEY_CLASSES_ROOT\scrfile\shell\config\command
    state:  damaged
    found:  ")" + std::string(200, 'x') +
                                 R"( %1" (REG_SZ, 204 bytes)
    action: would restore to "\"%1\" %*"
  HKEY_LOCAL_MACHINE\Software\CLASSES\batfile\shell\open\command
    state:  correct
    found:  "\"%1\" %*" (REG_SZ, 8 bytes)
    action: none
  HKEY_LOCAL_MACHINE\Software\CLASSES\exefile\shell\open\command
    state:  correct
    found:  "\"%1\" %*" (REG_SZ, 8 bytes)
    action: none
  HKEY_LOCAL_MACHINE\Software\CLASSES\comfile\shell\open\command
    state:  correct
    found:  "\"%1\" %*" (REG_SZ, 8 bytes)
    action: none
  HKEY_LOCAL_MACHINE\Software\CLASSES\piffile\shell\open\command
    state:  key missing (status 2)
    action: none
  HKEY_LOCAL_MACHINE\Software\CLASSES\regfile\shell\open\command
    state:  value missing (status 2)
    action: none
  HKEY_LOCAL_MACHINE\Software\CLASSES\scrfile\shell\open\command
    state:  correct
    found:  "\"%1\" %*" (REG_SZ, 8 bytes)
    action: none
  HKEY_LOCAL_MACHINE\Software\CLASSES\scrfile\shell\config\command
    state:  correct
    found:  "\"%1\" %*" (REG_SZ, 8 bytes)
    action: none

Policy value:
  HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Policies\System\DisableRegistryTools
    state:  damaged
    found:  "1" (REG_SZ, 2 bytes)
    action: would clear to zero

Run key (32-bit view):
  HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run
    state:  damaged
    would delete: "vorbel" = "C:\\WINDOWS\\system32\\vorbel.exe autorun"
    would delete: "vorbel2" = "x.exe autorun"
    would delete: "bin" = hex:79,2e,65,78,65,20,61,75,74,6f,72,75,6e,01,00

Summary: 8 damaged items found, nothing changed (fix would repair them); exit code 1.
)";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.exitCode, 1);
}

// Only the registry's refusal is "access denied"; any other failure to open
// a key (a damaged hive offline, a bad handle) says what it is not.
TEST(TextReport, AFailedOpenIsNamedByItsStatus) {
    struct Case {
        RegStatus status;
        const char* state;
    } const cases[] = {
        {kErrorAccessDenied, "state:  access denied (status 5)"},
        {kErrorBadDb, "state:  could not be read (status 1009)"},
        {kErrorInvalidHandle, "state:  could not be read (status 6)"},
    };
    // A new registry for each status, so failures set for one case cannot reach the next.
    for (const Case& c : cases) {
        MemoryRegistry registry;
        testing::PlantPartialDamage(registry);
        // Sets the failure for calls 0 to 63, well above the 16 keys the report lists (14 command
        // keys, the policy key and the Run key).
        for (int i = 0; i < 64; ++i) registry.FailCall(RegistryOperation::OpenKey, i, c.status);
        const auto run = testing::RunOn(registry, {"check"});
        // The planted damage is still there, but with no key open the run must end as unreachable,
        // not with the 1 that stands for damage found.
        EXPECT_EQ(run.exitCode, kExitUnreachable) << c.state;
        EXPECT_NE(run.out.find(c.state), std::string::npos) << c.state << "\n" << run.out;
    }
}

}  // namespace
}  // namespace klarix::cli
