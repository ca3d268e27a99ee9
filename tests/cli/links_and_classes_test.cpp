// klarix over registry links and the given user's own classes: what check
// and fix report, what they count, what the backup holds, and what the
// summary says fix would and would not do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli_fixtures.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace klarix::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunOn;
using json = nlohmann::json;

constexpr char kOwnSid[] = "S-1-5-21-1-2-3-500";
constexpr char kOtherSid[] = "S-1-5-21-1-2-3-1001";

SystemFacts Facts() {
    SystemFacts facts;
    facts.ownSid = kOwnSid;
    return facts;
}

std::string TempFile(const std::string& name) {
#ifdef _WIN32
    const int pid = 0;
#else
    const int pid = static_cast<int>(::getpid());
#endif
    return ::testing::TempDir() + "/klarix-" + name + "-" + std::to_string(pid);
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A link is left alone: check and fix both call it a registry link, count
// what lies behind it as damage left (exit 1), change nothing behind it,
// and the backup names none of it. Everything else is repaired.
TEST(Links, AreLeftAloneAndCountedAsDamageLeft) {
    struct Case {
        const char* label;
        RegKey root;
        const char* link;
        const char* named;  // a key the report names with the state "registry link"
        int leftAlone;      // items behind the link (HKCR's rows are the machine's keys here)
        const char* notBackedUp;
    } const cases[] = {
        {"a command key", kHkeyLocalMachine, "Software\\Classes\\comfile\\shell\\open\\command",
         "HKEY_CLASSES_ROOT\\comfile\\shell\\open\\command", 2, "comfile"},
        {"a folder on the way", kHkeyLocalMachine, "Software\\Classes\\scrfile\\shell",
         "HKEY_LOCAL_MACHINE\\Software\\CLASSES\\scrfile\\shell\\config\\command", 4, "scrfile"},
        {"the policy key", kHkeyCurrentUser, kPolicyKeyPath,
         "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 1,
         "DisableRegistryTools"},
        {"the Run key", kHkeyLocalMachine, kAutorunKeyPath,
         "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", 1, "vorbel\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryRegistry registry;
        klarix::testing::PlantWormDamage(registry);
        registry.MakeLink(c.root, c.link);
        const RegistrySnapshot before = registry.Snapshot();

        const auto check = RunOn(registry, {"check"}, Facts());
        EXPECT_EQ(check.exitCode, 1) << check.err;
        EXPECT_THAT(check.out, HasSubstr(std::string(c.named) + ""));
        EXPECT_THAT(check.out,
                    HasSubstr("state:  registry link, left alone: a link is never followed"));
        EXPECT_THAT(check.out, HasSubstr("and leave " + std::to_string(c.leftAlone) + " alone)"));
        EXPECT_EQ(registry.Snapshot(), before);

        const std::string backup = TempFile("links-backup");
        std::remove(backup.c_str());
        const auto fix = RunOn(registry, {"fix", "--json", "--backup", backup}, Facts());
        EXPECT_EQ(fix.exitCode, 1) << fix.err;
        const json report = json::parse(fix.out);
        EXPECT_EQ(report["summary"]["left"], c.leftAlone);
        EXPECT_EQ(report["summary"]["unreachable"], 0);
        EXPECT_THAT(fix.out, HasSubstr("\"state\": \"registry link\""));
        const std::string saved = FileText(backup);
        std::remove(backup.c_str());
        EXPECT_THAT(saved, HasSubstr("exefile"));
        EXPECT_THAT(saved, Not(HasSubstr(c.notBackedUp)));
        // Behind the link, nothing changed; the keys beside it were repaired.
        const RegistrySnapshot after = registry.Snapshot();
        for (const auto& [key, values] : before) {
            std::string lowerLink = (c.root == kHkeyCurrentUser ? "hkcu\\" : "hklm\\");
            for (const char ch : std::string(c.link))
                lowerLink += static_cast<char>(std::tolower(ch));
            if (key.rfind(lowerLink, 0) == 0) {
                EXPECT_EQ(after.at(key), values) << key;
            }
        }
        EXPECT_EQ(registry.GetValue(kHkeyClassesRoot, "exefile\\shell\\open\\command", "")->data,
                  StringData(kGenericOpenCommand));

        // What fix left, check finds again, and fix would still not do.
        const auto again = RunOn(registry, {"check"}, Facts());
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_THAT(
            again.out,
            HasSubstr(std::to_string(c.leftAlone) == "1"
                          ? "1 damaged item found, nothing changed (fix would leave it alone)"
                          : "nothing changed (fix would leave them alone)"));
    }
}

// The given user's own classes: their class keys are checked and repaired
// where they exist, named as that user's, in the report, the backup and the
// counts; the ones that do not exist are not created.
TEST(UserClasses, AreRepairedReportedAndBackedUp) {
    const std::string classes = std::string(kOtherSid) + "_Classes";
    const std::string exefile = classes + "\\exefile\\shell\\open\\command";
    MemoryRegistry registry;
    klarix::testing::PlantCleanSystem(registry);
    registry.PutString(kHkeyUsers, exefile, "", klarix::testing::kWormCommand);
    registry.PutString(kHkeyUsers, classes + "\\regfile\\shell\\open\\command", "",
                       kRegistryFileOpenCommand);
    registry.CreateKey(kHkeyUsers, kOtherSid);

    // Without --user that hive is not looked at.
    EXPECT_EQ(RunOn(registry, {"check"}, Facts()).exitCode, 0);

    const auto check = RunOn(registry, {"check", "--user", kOtherSid}, Facts());
    EXPECT_EQ(check.exitCode, 1) << check.err;
    EXPECT_THAT(check.out,
                HasSubstr("\nCommand keys of the given user's own classes:\n  HKEY_USERS\\" +
                          exefile + "\n    state:  damaged\n"));
    EXPECT_THAT(check.out,
                HasSubstr("1 damaged item found, nothing changed (fix would repair them)"));

    const std::string backup = TempFile("classes-backup");
    std::remove(backup.c_str());
    const auto fix =
        RunOn(registry, {"fix", "--json", "--user", kOtherSid, "--backup", backup}, Facts());
    EXPECT_EQ(fix.exitCode, 0) << fix.err;
    const json report = json::parse(fix.out);
    ASSERT_EQ(report["userClasses"].size(), kClassesRootRows);
    EXPECT_EQ(report["userClasses"][0]["root"], "HKEY_USERS");
    EXPECT_EQ(report["userClasses"][0]["path"], exefile);
    EXPECT_EQ(report["userClasses"][0]["action"], "restored");
    EXPECT_EQ(report["userClasses"][1]["state"], "key missing");
    EXPECT_EQ(report["userClasses"][4]["state"], "correct");
    EXPECT_EQ(report["summary"]["repaired"], 1);
    EXPECT_THAT(FileText(backup), HasSubstr("[HKEY_USERS\\" + exefile + "]"));
    std::remove(backup.c_str());
    EXPECT_EQ(registry.GetValue(kHkeyUsers, exefile, "")->data, StringData(kGenericOpenCommand));
    EXPECT_FALSE(registry.HasKey(kHkeyUsers, classes + "\\comfile"));
    EXPECT_EQ(RunOn(registry, {"check", "--user", kOtherSid}, Facts()).exitCode, 0);

    // One that cannot be opened is a key not reached.
    registry.DenyAccess(kHkeyUsers, exefile, kKeySetValue);
    const auto denied = RunOn(registry, {"fix", "--user", kOtherSid}, Facts());
    EXPECT_EQ(denied.exitCode, 3);
    EXPECT_THAT(denied.err, HasSubstr("cannot reach HKEY_USERS\\" + exefile));
}

#ifndef _WIN32
// Links and the user's classes, in the schema the report promises.
TEST(Links, TheReportsValidateAgainstTheSchema) {
    std::string files;
    int n = 0;
    for (const char* command : {"check", "fix"}) {
        MemoryRegistry registry;
        klarix::testing::PlantWormDamage(registry);
        registry.MakeLink(kHkeyLocalMachine, "Software\\Classes\\comfile");
        registry.MakeLink(kHkeyLocalMachine, kAutorunKeyPath);
        registry.MakeLink(kHkeyCurrentUser, kPolicyKeyPath);
        registry.PutString(kHkeyUsers,
                           std::string(kOtherSid) + "_Classes\\exefile\\shell\\open\\command", "",
                           klarix::testing::kWormCommand);
        registry.MakeLink(kHkeyUsers, std::string(kOtherSid) + "_Classes\\batfile");
        registry.CreateKey(kHkeyUsers, kOtherSid);
        const std::string path = TempFile("links-report-" + std::to_string(n++)) + ".json";
        std::ofstream(path)
            << RunOn(registry, {command, "--json", "--user", kOtherSid}, Facts()).out;
        files += " '" + path + "'";
    }
    EXPECT_EQ(testing::ValidateReports(files), 0) << files;
}
#endif

}  // namespace
}  // namespace klarix::cli
