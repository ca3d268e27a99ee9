// The repair over hive files against the repair over the in-memory
// registry: the same damage planted in both, the same Fix run on both, and
// the files read back through hivex must hold what the in-memory registry
// holds afterwards, key for key and value for value.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "code_page_1252.h"
#include "fix_command.h"
#include "hive_fixture.h"
#include "independent_readers.h"
#include "offline_session.h"
#include "repair_cases.h"
#include "worm_damage.h"

namespace klarix::testing {
namespace {

using hive::FileOps;
using hive::Installation;
using hive::OfflineSession;
using hive::ProfileHives;

class NoBox : public FixMessageBox {
public:
    void Show(const char* text) override { messages.emplace_back(text); }
    std::vector<std::string> messages;
};

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string FullPath(RegKey root, const std::string& path) {
    if (root == kHkeyClassesRoot) return "hklm\\software\\classes\\" + Lower(path);
    return (root == kHkeyCurrentUser ? "hkcu\\" : "hklm\\") + Lower(path);
}

// The values the repair says it changed, as (key, value name).
class ChangeLog : public RepairObserver {
public:
    void PolicyChecked(PolicyOutcome outcome, const PolicyDetail&) override {
        if (outcome == PolicyOutcome::Cleared) {
            changed.insert({FullPath(kHkeyCurrentUser, kPolicyKeyPath), kPolicyValueName});
        }
    }
    void CommandKeyChecked(const CommandKeyRepair& row, RestoreOutcome outcome,
                           const RestoreDetail&) override {
        if (outcome == RestoreOutcome::Restored) changed.insert({FullPath(row.root, row.path), ""});
    }
    void AutorunValueMarked(const char* name, const std::uint8_t*, std::uint32_t,
                            RegStatus status) override {
        if (status == kErrorSuccess) {
            changed.insert({FullPath(kHkeyLocalMachine, kAutorunKeyPath), name});
        }
    }
    std::set<std::pair<std::string, std::string>> changed;
};

// Every (key, value name) whose type or bytes differ, or that one side lacks.
std::set<std::pair<std::string, std::string>> Differences(const RegistrySnapshot& before,
                                                          const RegistrySnapshot& after) {
    std::set<std::pair<std::string, std::string>> differing;
    auto compare = [&](const RegistrySnapshot& a, const RegistrySnapshot& b) {
        for (const auto& [key, values] : a) {
            const auto other = b.find(key);
            for (const StoredValue& value : values) {
                bool same = false;
                if (other != b.end()) {
                    for (const StoredValue& v : other->second) {
                        if (Lower(v.name) == Lower(value.name)) same = v == value;
                    }
                }
                if (!same) differing.insert({key, value.name});
            }
        }
    };
    compare(before, after);
    compare(after, before);
    return differing;
}

class OfflineRepair : public ::testing::TestWithParam<unsigned> {};

TEST_P(OfflineRepair, MatchesTheInMemoryRepair) {
    const unsigned minor = GetParam();
    for (const RepairCase& c : RepairCases()) {
        SCOPED_TRACE(c.label);
        MemoryRegistry memory;
        c.plant(memory);
        ScratchDir dir;
        const std::string software = dir.File("SOFTWARE"), ntuser = dir.File("NTUSER.DAT");
        WriteHives(memory, software, ntuser, minor);
        RegistrySnapshot before;
        ReadHiveRaw(software, "hklm\\software", &before);
        ReadHiveRaw(ntuser, "hkcu", &before);
        const auto softwareBytes = FileBytes(software), ntuserBytes = FileBytes(ntuser);

        NoBox memoryBox;
        const RestoreOutcome expectedOutcome = OnFix(memory, memoryBox);
        RegistrySnapshot expected = memory.Snapshot();
        expected.erase("hklm");

        std::string error;
        auto session = OfflineSession::Open(
            Installation{software, {ProfileHives{"user", ntuser, ""}}, ""}, true, &error);
        ASSERT_TRUE(session) << error;
        NoBox hiveBox;
        ChangeLog log;
        RestoreOutcome outcome = RestoreOutcome::NotOpened;
        session->ForEachProfile([&](RegistryAccess& registry, const ProfileHives&) {
            outcome = OnFix(registry, hiveBox, &log);
        });
        if (outcome == RestoreOutcome::Restored) {
            log.changed.insert({FullPath(kExecutableFilesRow.root, kExecutableFilesRow.path), ""});
        }
        FileOps ops;
        const auto saved = session->Save(ops, "20260101-000000");
        session.reset();

        EXPECT_EQ(outcome, expectedOutcome);
        EXPECT_EQ(hiveBox.messages, memoryBox.messages);
        RegistrySnapshot actual;
        ReadHive(software, "hklm\\software", &actual);
        ReadHive(ntuser, "hkcu", &actual);
        EXPECT_EQ(actual, expected);

        // Only what the repair reports has changed, and every change is reported.
        RegistrySnapshot after;
        ReadHiveRaw(software, "hklm\\software", &after);
        ReadHiveRaw(ntuser, "hkcu", &after);
        EXPECT_EQ(Differences(before, after), log.changed);

        // The project's own reader of the cells agrees, value for value, and
        // no hive grew by more than the one bin its new cells may need.
        for (const std::string& path : {software, ntuser}) {
            RegistrySnapshot own;
            ReadHiveCells(path, path == software ? "hklm\\software" : "hkcu", &own);
            for (const auto& [key, values] : own) EXPECT_EQ(values, after[key]) << key;
        }
        // Both independent readers, each hive against its backup, see the
        // same changes and nothing else.
        std::set<std::pair<std::string, std::string>> seen;
        for (const auto& report : saved) {
            const ReadBack readBack = CompareIndependently(report.result.backupPath, report.path);
            EXPECT_TRUE(readBack.faults.empty() && readBack.changedKeys.empty())
                << report.path << ":\n" << Describe(readBack);
            const auto below =
                ChangedValuesBelow(readBack, report.path == software ? "hklm\\software" : "hkcu");
            for (const auto& [key, name] : below) {
                std::u16string wide;  // the readers name values in UTF-8, the log in 8 bits
                EXPECT_TRUE(hive::WideFromUtf8(name, &wide)) << name;
                seen.insert({key, hive::Cp1252FromWide(wide)});
            }
        }
        EXPECT_EQ(seen, log.changed);
        EXPECT_LE(FileBytes(software).size(), softwareBytes.size() + 4096);
        EXPECT_LE(FileBytes(ntuser).size(), ntuserBytes.size() + 4096);

        // A changed hive has its backup, byte for byte; an unchanged one is untouched.
        for (const auto& [path, original] :
             {std::pair{software, softwareBytes}, std::pair{ntuser, ntuserBytes}}) {
            bool wasSaved = false;
            for (const auto& report : saved) {
                if (report.path != path) continue;
                wasSaved = true;
                EXPECT_EQ(report.result.stage, hive::SaveStage::Saved) << report.result.message;
                EXPECT_EQ(FileBytes(report.result.backupPath), original);
            }
            if (!wasSaved) {
                EXPECT_EQ(FileBytes(path), original) << path;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HiveVersions, OfflineRepair, ::testing::Values(3u, 5u, 6u),
                         [](const ::testing::TestParamInfo<unsigned>& version) {
                             return "minor" + std::to_string(version.param);
                         });

}  // namespace
}  // namespace klarix::testing
