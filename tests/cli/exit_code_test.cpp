/*
 * Holds the command line to its exit codes: 0 for help, version or nothing left damaged, 1 for
 * damage found or left, 2 for a usage error and 3 for a key that could not be reached or fully
 * examined. The tests fill a MemoryRegistry, in some cases add denied keys or failing calls, and
 * pass it to RunOn, which runs klarix in the same process and returns its code and both streams.
 * Faults have to be in place before that call. Afterwards the registry itself is inspected, so
 * that a right code with a wrong change still fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_fixtures.h"

namespace klarix::cli {
namespace {

using ::testing::HasSubstr;
using testing::RunOn;

// Relative to its root: the denied-key case below passes it with HKEY_CLASSES_ROOT and expects the
// two joined in the message.
constexpr char kExe[] = "exefile\\shell\\open\\command";

TEST(ExitCode, UsageErrorsChangeNothing) {
    // The test never creates these folders, so opening the backup fails although the name itself
    // is an ordinary one.
    const std::string unwritable = ::testing::TempDir() + "/no-such-dir/sub/backup.reg";
    // The arguments come without a program name. The message need only occur somewhere in stderr,
    // and it also labels the case when an expectation fails.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } const cases[] = {
        {{}, "no command given"},
        {{"repair"}, "unknown command \"repair\""},
        // An argument cannot forge a line or move a terminal's cursor.
        {{"che\nck"}, "unknown command \"che\\x0ack\"\n"},
        {{"\x1b[2J"}, "unknown command \"\\x1b[2J\"\n"},
        {{"check", "--user", "S-1\r\nX"}, "not \"S-1\\x0d\\x0aX\"\n"},
        {{"check", "--force"}, "unknown option \"--force\""},
        {{"--bogus-after", "--help"}, "unknown option \"--bogus-after\""},  // even beside --help
        {{"check", "fix"}, "more than one command"},
        {{"check", "--backup", "b.reg"}, "--backup belongs to fix only"},
        {{"fix", "--backup"}, "--backup needs a file name"},
        {{"fix", "--backup", "--json"}, "--backup needs a file name"},
        {{"fix", "--backup="}, "--backup needs a file name"},
        {{"fix", "--backup", "a.reg", "--backup", "b.reg"}, "more than once"},
        {{"fix", "--backup", unwritable}, "cannot write the backup file"},
        // Windows' device names swallow what is written to them.
        {{"fix", "--backup", "NUL"}, "a device's, not a file's"},
        {{"fix", "--backup=nul.reg"}, "a device's, not a file's"},
        {{"fix", "--backup", "C:\\backups\\Com1.txt"}, "a device's, not a file's"},
        {{"fix", "--backup", "d:LPT9"}, "a device's, not a file's"},
        {{"fix", "--backup", "backups/aux.reg"}, "a device's, not a file's"},
        {{"fix", "--backup", "CON "}, "a device's, not a file's"},
        {{"fix", "--backup", "\\\\.\\pipe\\x"}, "a device's, not a file's"},
        {{"fix", "--backup", ::testing::TempDir()}, "not a regular file"},
#ifndef _WIN32
        {{"fix", "--backup", "/dev/null"}, "not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MemoryRegistry registry;
        klarix::testing::PlantWormDamage(registry);
        // Taken after the damage is planted: a usage error must leave even a registry that needs
        // repair as it was.
        const RegistrySnapshot before = registry.Snapshot();
        const auto run = RunOn(registry, c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(registry.Snapshot(), before);
        // Equal snapshots would not show a write that put the same data back, so the calls are
        // counted too. Planting the damage does not add to these counts.
        EXPECT_EQ(registry.CallCount(RegistryOperation::SetValue) +
                      registry.CallCount(RegistryOperation::DeleteValue),
                  0u);
    }
}

// Asking for help wins over a command: "fix --help" prints the usage text and repairs nothing.
TEST(ExitCode, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } const cases[] = {
        {{"--help"}, "Usage:"},
        {{"fix", "--help"}, "Usage:"},
        {{"--version"}, "klarix 1."},
    };
    // Shared by the cases, so the single count after the loop covers all three runs.
    MemoryRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto run = RunOn(registry, c.args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_THAT(run.out, HasSubstr(c.out));
    }
    // Counts every kind of call, reads included: these options must be answered before the
    // registry is touched.
    EXPECT_EQ(registry.TotalCalls(), 0u);
}

// Denied keys and failing calls, injected into the in-memory registry.
TEST(ExitCode, WhatCouldNotBeDoneDecidesTheCode) {
    // The fault is applied on top of the worm's damage. The two numbers are the exit codes
    // expected from check and from fix under that same fault.
    struct Case {
        const char* label;
        void (*fault)(MemoryRegistry&);
        int check;
        int fix;
        const char* err;  // expected on stderr of both, or null for nothing
    } const cases[] = {
        {"command key denied",
         [](MemoryRegistry& r) { r.DenyAccess(kHkeyClassesRoot, kExe, kKeyAllAccess); }, 3, 3,
         "cannot reach HKEY_CLASSES_ROOT\\exefile\\shell\\open\\command (status 5: access "
         "denied); run klarix as an administrator"},
        {"Run key denied",
         [](MemoryRegistry& r) { r.DenyAccess(kHkeyLocalMachine, kAutorunKeyPath, kKeySetValue); },
         3, 3,
         "cannot reach HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
        {"policy key denied",
         [](MemoryRegistry& r) { r.DenyAccess(kHkeyCurrentUser, kPolicyKeyPath, kKeySetValue); }, 3,
         3, "cannot reach HKEY_CURRENT_USER\\Software"},
        {"every write fails",
         [](MemoryRegistry& r) {
             // FailCall names one call by its number, counted from 0, so making every write fail
             // takes an entry for each. The bound must stay above the number of writes a run
             // makes, or a late repair would succeed.
             for (int i = 0; i < 64; ++i) {
                 r.FailCall(RegistryOperation::SetValue, i, kErrorAccessDenied);
             }
         },
         1, 1, nullptr},
        {"the Run key's first enumeration fails",
         [](MemoryRegistry& r) { r.FailCall(RegistryOperation::EnumValue, 0, kErrorAccessDenied); },
         3, 3,
         "could not examine every value of "
         "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run (32-bit view) "
         "(status 5)"},
        {"the Run value's deletion fails",
         [](MemoryRegistry& r) {
             // Only the first deletion fails. The marked Run value therefore survives fix, which
             // ends in 1 as check does.
             r.FailCall(RegistryOperation::DeleteValue, 0, kErrorAccessDenied);
         },
         1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* command : {"check", "fix"}) {
            SCOPED_TRACE(command);
            // Built anew for each command, since fix changes the registry and the injected
            // failures are tied to call numbers.
            MemoryRegistry registry;
            klarix::testing::PlantWormDamage(registry);
            c.fault(registry);
            const auto run = RunOn(registry, {command});
            EXPECT_EQ(run.exitCode, std::string(command) == "check" ? c.check : c.fix) << run.out;
            // A failed write or deletion is damage left (1) and puts nothing on stderr. A key not
            // reached or not fully walked (3) must be named there, and the summary on stdout must
            // limit its claim to the keys reached.
            if (c.err) {
                EXPECT_THAT(run.err, HasSubstr(c.err));
                EXPECT_THAT(run.out, HasSubstr("among the keys reached; "));
                // The section printed last before the summary must not end by calling its key
                // correct.
                EXPECT_THAT(run.out, ::testing::Not(HasSubstr("state:  correct\n\nSummary")));
            } else {
                EXPECT_EQ(run.err, "");
            }
            // Paths that end early on an error must still close each key they opened.
            EXPECT_EQ(registry.OpenHandleCount(), 0);
        }
    }
}

// The repair's read of the policy value says "too long" (once): the repair
// leaves the value alone, but read whole it is four bytes and set, so the
// report calls it damage left, not a value too long to clear.
TEST(ExitCode, APolicyValueSaidTooLongButSetIsDamageLeft) {
    for (const char* command : {"check", "fix"}) {
        SCOPED_TRACE(command);
        MemoryRegistry registry;
        klarix::testing::PlantCleanSystem(registry);
        // Stored as the bytes 01 00 00 00, which the report below shows as 0x00000001.
        registry.PutDword(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, 1);
        // The quick check reads first (the key is correct: nothing else is
        // read before the policy).
        registry.FailCall(RegistryOperation::QueryValue, 1, kErrorMoreData);
        const auto run = RunOn(registry, {command});
        EXPECT_EQ(run.exitCode, 1) << run.out;
        // 234 is the injected kErrorMoreData. The report keeps that status from the failed read,
        // yet shows the type and data that a later, successful read returned.
        EXPECT_THAT(run.out, HasSubstr("DisableRegistryTools\n    state:  damaged (status 234)\n"
                                       "    found:  0x00000001 (REG_DWORD, 4 bytes)\n"
                                       "    action: none\n"));
        // The value must survive fix as well as check, because the repair's own read of it failed.
        EXPECT_EQ(registry.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName)->data,
                  (std::vector<std::uint8_t>{1, 0, 0, 0}));
    }
}

// A key out of reach sets the code to 3 but must not stop the work: the comfile row is still
// restored.
TEST(ExitCode, FixRepairsWhatItCanReachBesideADeniedKey) {
    MemoryRegistry registry;
    klarix::testing::PlantWormDamage(registry);
    registry.DenyAccess(kHkeyLocalMachine, kAutorunKeyPath, kKeyAllAccess);
    EXPECT_EQ(RunOn(registry, {"fix"}).exitCode, 3);
    const auto row = registry.GetValue(kHkeyClassesRoot, "comfile\\shell\\open\\command", "");
    EXPECT_EQ(row->data, StringData(kGenericOpenCommand));
}

}  // namespace
}  // namespace klarix::cli
