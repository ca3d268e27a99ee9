// klarix on a system with two registry views, and with --user: what the
// report names, what check and fix do, and what the backup file restores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli_fixtures.h"
#include "registry_file.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace klarix::cli {

using decorators::CapturedValue;
using decorators::FormatRegistryEntry;

namespace {

using ::testing::HasSubstr;
using testing::RunOn;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Where 64-bit Windows keeps the 32-bit view of the Run key. The tests use this path to plant and
// look up that view's values directly, while the report names both views by the plain path.
constexpr char kStored32[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
// The SID that Wow64() gives as the running user's own; kOtherSid differs only in its last part
// and stands for the user named with --user.
constexpr char kOwnSid[] = "S-1-5-21-1-2-3-500";
constexpr char kOtherSid[] = "S-1-5-21-1-2-3-1001";

// A 32-bit process's view of 64-bit Windows, with a marked value in each view
// of the Run key (one with the same name in both) and an honest one.
void PlantWow64(MemoryRegistry& r) {
    klarix::testing::PlantCleanSystem(r);
    // The data tells the views apart: what is stored under the plain path must come back as the
    // 64-bit view, and what is under kStored32 as the 32-bit one.
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "vorbel", "C:\\64\\vorbel.exe autorun");
    r.PutString(kHkeyLocalMachine, kStored32, "vorbel", "C:\\32\\vorbel.exe autorun");
    r.PutString(kHkeyLocalMachine, kStored32, "Tray32", "C:\\32\\tray.exe");
    r.RedirectAsWow64(true);
}

// The facts handed to RunOn: the layout makes klarix look at two Run views, and ownSid lets it
// tell the running user from another one given with --user.
SystemFacts Wow64() {
    SystemFacts facts;
    facts.autorun = AutorunLayout::Wow64;
    facts.ownSid = kOwnSid;
    return facts;
}

TEST(Views, CheckNamesEachViewAndFixPurgesBoth) {
    MemoryRegistry registry;
    PlantWow64(registry);
    // Taken before the first run, so the comparison after `check` shows that it wrote nothing. The
    // later `fix` depends on this too, as it works on the same registry and must still find both
    // values.
    const RegistrySnapshot before = registry.Snapshot();

    const auto check = RunOn(registry, {"check", "--json"}, Wow64());
    EXPECT_EQ(check.exitCode, 1) << check.err;
    EXPECT_EQ(registry.Snapshot(), before);
    const json checked = json::parse(check.out);
    // Must stop the test on a mismatch: the loop indexes a const json array, and nlohmann's
    // operator[] does not check bounds there.
    ASSERT_EQ(checked["runKeys"].size(), 2u);
    // In the report's order, 32-bit first. Four backslashes here are two in the string, and they
    // are still two after the JSON is parsed, because the data field holds the value in its
    // escaped form.
    const char* data[] = {"C:\\\\32\\\\vorbel.exe autorun", "C:\\\\64\\\\vorbel.exe autorun"};
    for (int i = 0; i < 2; ++i) {
        const json& run = checked["runKeys"][i];
        EXPECT_EQ(run["view"], i == 0 ? "32-bit" : "64-bit");
        EXPECT_EQ(run["path"], kAutorunKeyPath);
        // One value per view: the honest Tray32 beside the 32-bit vorbel must not be listed.
        ASSERT_EQ(run["values"].size(), 1u);
        // The same name in both views: each is its own value, each its own deletion.
        EXPECT_EQ(run["values"][0]["name"], "vorbel");
        EXPECT_EQ(run["values"][0]["data"], data[i]);
        EXPECT_EQ(run["values"][0]["type"], "REG_SZ");
        EXPECT_EQ(run["values"][0]["action"], "would-delete");
    }
    EXPECT_EQ(checked["summary"]["damaged"], 2);

    const auto text = RunOn(registry, {"check"}, Wow64());
    EXPECT_THAT(text.out, HasSubstr("Run key (32-bit view):\n  HKEY_LOCAL_MACHINE\\Software\\"
                                    "Microsoft\\Windows\\CurrentVersion\\Run\n"));
    EXPECT_THAT(text.out, HasSubstr("Run key (64-bit view):"));

    const auto fix = RunOn(registry, {"fix", "--json"}, Wow64());
    EXPECT_EQ(fix.exitCode, 0) << fix.err;
    EXPECT_EQ(json::parse(fix.out)["summary"]["repaired"], 2);
    EXPECT_FALSE(registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "vorbel"));
    EXPECT_FALSE(registry.GetValue(kHkeyLocalMachine, kStored32, "vorbel"));
    // The honest value in each view has to survive the purge, so deleting the whole key would not
    // pass.
    EXPECT_TRUE(registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "Tray"));
    EXPECT_TRUE(registry.GetValue(kHkeyLocalMachine, kStored32, "Tray32"));
    // Counts over all three runs above, so a handle left open by `check` or by `fix` shows up
    // here.
    EXPECT_EQ(registry.OpenHandleCount(), 0);
}

TEST(Views, ADeniedViewIsNamedAndIsExitCodeThree) {
    MemoryRegistry registry;
    PlantWow64(registry);
    // Takes away only the right to set values, and only on the plain path, so the 32-bit key under
    // kStored32 stays writable.
    registry.DenyAccess(kHkeyLocalMachine, kAutorunKeyPath, kKeySetValue);  // the 64-bit view
    const auto fix = RunOn(registry, {"fix"}, Wow64());
    EXPECT_EQ(fix.exitCode, 3);
    // Status 5 is ERROR_ACCESS_DENIED. The message must carry the view, since the path alone is
    // the same for both.
    EXPECT_THAT(fix.err, HasSubstr("CurrentVersion\\Run (64-bit view) (status 5"));
    EXPECT_THAT(fix.err, ::testing::Not(HasSubstr("32-bit view")));
    // The reachable view was purged all the same.
    EXPECT_FALSE(registry.GetValue(kHkeyLocalMachine, kStored32, "vorbel"));
}

TEST(Views, TheBackupPutsEachValueBackIntoItsOwnView) {
    MemoryRegistry registry;
    PlantWow64(registry);
    const std::string path = ::testing::TempDir() + "/klarix-views-backup.reg";
    const auto fix = RunOn(registry, {"fix", "--backup", path}, Wow64());
    ASSERT_EQ(fix.exitCode, 0) << fix.err;
    // Binary, because text mode on Windows would turn \r\n into \n and the expected line ends
    // below would not match.
    std::ifstream in(path, std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    // The 32-bit value is written under its Wow6432Node path, which names that view without a
    // note. Key paths keep single backslashes, while those inside a quoted value are doubled.
    EXPECT_THAT(file.str(),
                HasSubstr("\r\n[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\"
                          "CurrentVersion\\Run]\r\n\"vorbel\"=\"C:\\\\32\\\\vorbel.exe autorun\""));
    // The plain path means the 64-bit view only to a 64-bit regedit; a 32-bit one would be
    // redirected to Wow6432Node, hence the comment line before the key.
    EXPECT_THAT(file.str(),
                HasSubstr("\r\n; the 64-bit view: import with the 64-bit regedit\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                          "Run]\r\n\"vorbel\"=\"C:\\\\64\\\\vorbel.exe autorun\""));
    std::remove(path.c_str());
}

// A key outside HKEY_LOCAL_MACHINE\Software has one view, whatever the flag.
TEST(Views, OnlyTheMachinesSoftwareKeysAreNamedByView) {
    CapturedValue value;
    value.root = kHkeyCurrentUser;
    value.path = "Software\\X";
    // The flag asks for the 32-bit view, yet the expected entry has neither Wow6432Node in its
    // path nor a line about views.
    value.view = kKeyWow64_32Key;
    value.name = "n";
    value.existed = true;
    value.type = kRegSz;
    value.data = StringData("v");
    std::string entry;
    ASSERT_TRUE(FormatRegistryEntry(value, &entry));
    EXPECT_EQ(entry, "\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n\"n\"=\"v\"\r\n");
}

// A null err marks a command line that is accepted. A following option is not taken as the SID,
// and a SID with a path behind it is refused. The user's own SID is accepted but adds no
// userPolicy, as that hive is already HKEY_CURRENT_USER. Both spellings, `--user SID` and
// `--user=SID`, must give the same result.
TEST(User, OnlyAnotherUsersLoadedHiveIsTaken) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* err;
        bool userPolicy;
    } const cases[] = {
        {{"check", "--user"}, 2, "--user needs a SID", false},
        {{"check", "--user", "--json"}, 2, "--user needs a SID", false},
        {{"check", "--user", "bob"}, 2, "--user needs a SID such as", false},
        {{"check", "--user=S-1-5-21-1-2-3-1001\\Software"}, 2, "--user needs a SID such as", false},
        {{"check", "--user", kOtherSid, "--user", kOtherSid}, 2, "more than once", false},
        {{"check", "--user", "S-1-5-21-1-2-3-1002"}, 2, "that user's hive is not loaded", false},
        {{"check", "--json", "--user", kOwnSid}, 1, nullptr, false},
        {{"check", "--json", "--user", kOtherSid}, 1, nullptr, true},
        {{"check", "--json", std::string("--user=") + kOtherSid}, 1, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        MemoryRegistry registry;
        // Damage is planted for every case, so an accepted run ends with 1, while a refused one
        // must end with 2 in spite of it.
        klarix::testing::PlantWormDamage(registry);
        registry.PutDword(kHkeyUsers, std::string(kOtherSid) + "\\" + kPolicyKeyPath,
                          kPolicyValueName, 1);
        // Makes the own hive present as well, so the null userPolicy in that case cannot come from
        // a hive that is not loaded.
        registry.CreateKey(kHkeyUsers, kOwnSid);
        const RegistrySnapshot before = registry.Snapshot();
        const auto run = RunOn(registry, c.args, Wow64());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.err) {
            EXPECT_THAT(run.err, HasSubstr(c.err));
            EXPECT_EQ(run.out, "");
        } else {
            const json report = json::parse(run.out);
            // The field is in the report either way, as null or as an object; reading a missing
            // key from a const json would be undefined.
            EXPECT_EQ(report["userPolicy"].is_null(), !c.userPolicy);
            if (c.userPolicy) {
                EXPECT_EQ(report["userPolicy"]["root"], "HKEY_USERS");
                EXPECT_EQ(report["userPolicy"]["path"],
                          std::string(kOtherSid) + "\\" + kPolicyKeyPath);
                EXPECT_EQ(report["userPolicy"]["state"], "damaged");
                EXPECT_EQ(report["userPolicy"]["action"], "would-clear");
            }
        }
        EXPECT_EQ(registry.Snapshot(), before);
    }
}

TEST(User, FixClearsThatUsersValueAndCountsIt) {
    MemoryRegistry registry;
    // A clean system, so the one value planted below is the only damage, and the exit code and the
    // repaired count of 1 can come from nothing else.
    klarix::testing::PlantCleanSystem(registry);
    const std::string key = std::string(kOtherSid) + "\\" + kPolicyKeyPath;
    registry.PutDword(kHkeyUsers, key, kPolicyValueName, 1);
    const auto check = RunOn(registry, {"check", "--user", kOtherSid}, Wow64());
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_THAT(check.out, HasSubstr("\nPolicy value of the given user:\n  HKEY_USERS\\" +
                                     key + "\\DisableRegistryTools\n    state:  damaged\n"));
    const auto fix = RunOn(registry, {"fix", "--json", "--user", kOtherSid}, Wow64());
    EXPECT_EQ(fix.exitCode, 0) << fix.err;
    EXPECT_EQ(json::parse(fix.out)["summary"]["repaired"], 1);
    // Cleared, not deleted: the value must still exist and hold a DWORD of four zero bytes.
    EXPECT_EQ(registry.GetValue(kHkeyUsers, key, kPolicyValueName)->data, Bytes(4, 0));
    // A second look finds nothing left.
    EXPECT_EQ(RunOn(registry, {"check", "--user", kOtherSid}, Wow64()).exitCode, 0);

    // The value is already zero by now, so this shows that `fix` reports a key it cannot open for
    // writing even when nothing in it needs repair.
    registry.DenyAccess(kHkeyUsers, key, kKeySetValue);
    const auto denied = RunOn(registry, {"fix", "--user", kOtherSid}, Wow64());
    EXPECT_EQ(denied.exitCode, 3);
    EXPECT_THAT(denied.err, HasSubstr("cannot reach HKEY_USERS\\" + key));
}

#ifndef _WIN32
// Both views and the given user's value, in the schema the report promises.
TEST(Views, TheReportsValidateAgainstTheSchema) {
    std::string files;
    int n = 0;
    for (const char* command : {"check", "fix"}) {
        MemoryRegistry registry;
        PlantWow64(registry);
        registry.PutDword(kHkeyUsers, std::string(kOtherSid) + "\\" + kPolicyKeyPath,
                          kPolicyValueName, 1);
        // The process id keeps test processes that share the temporary directory apart, and the
        // counter keeps the two reports of this one apart: 0 for check, 1 for fix.
        const std::string path = ::testing::TempDir() + "/klarix-views-report-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(n++) + ".json";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before ValidateReports reads it.
        std::ofstream(path) << RunOn(registry, {command, "--json", "--user", kOtherSid}, Wow64()).out;
        // Each path gets a leading space and single quotes, so the two reports go to the validator
        // as one argument list.
        files += " '" + path + "'";
    }
    EXPECT_EQ(testing::ValidateReports(files), 0) << files;
}
#endif

}  // namespace
}  // namespace klarix::cli
