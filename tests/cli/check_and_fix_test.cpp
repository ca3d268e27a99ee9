// check reports exactly what fix then changes, and changes nothing itself.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "backed_up_registry.h"
#include "call_log.h"
#include "cli_fixtures.h"
#include "fix_command.h"
#include "repair_report.h"
#include "silent_box.h"

namespace klarix::cli {

using decorators::BackedUpRegistry;
using report::Mode;
using report::ReportCollector;

namespace {

using nlohmann::json;
using testing::PlantPartialDamage;
using testing::RunOn;

void PlantClean(MemoryRegistry& r) {
    klarix::testing::PlantCleanSystem(r);
}
void PlantWorm(MemoryRegistry& r) {
    klarix::testing::PlantWormDamage(r);
}
void PlantNothing(MemoryRegistry&) {}
// Enough marked and honest values in turn that a purge which lost its place
// after a deletion would skip or repeat some.
void PlantLongRunKey(MemoryRegistry& r) {
    PlantClean(r);
    for (int i = 0; i < 300; ++i) {
        const bool marked = i % 3 != 1;
        r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "v" + std::to_string(i),
                    marked ? "c:\\w" + std::to_string(i) + ".exe autorun" : "c:\\ok.exe");
    }
}

struct Case {
    const char* label;
    void (*plant)(MemoryRegistry&);
    int checkExit;
    int damaged;
};
const Case kCases[] = {
    {"clean", PlantClean, 0, 0},
    {"empty registry", PlantNothing, 0, 0},
    // Fourteen rows, but HKEY_CLASSES_ROOT is the machine's Classes key, so
    // restoring a class-root row already mends its machine-wide twin.
    {"worm damage", PlantWorm, 1, 7 + 1 + 1},
    {"partly damaged", PlantPartialDamage, 1, 4 + 1 + 3},
    {"long Run key", PlantLongRunKey, 1, 200},
};

// The registry `plant` makes, with the changes the check report announces.
void ApplyPlannedChanges(MemoryRegistry& r, const json& report) {
    for (const json& key : report["commandKeys"]) {
        if (key["action"] != "would-restore") continue;
        const RegKey root =
            key["root"] == "HKEY_CLASSES_ROOT" ? kHkeyClassesRoot : kHkeyLocalMachine;
        r.PutString(root, key["path"].get<std::string>(), "", key["expected"].get<std::string>());
    }
    if (report["policy"]["action"] == "would-clear") {
        const auto old = r.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName);
        r.PutValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, old->type,
                   std::vector<std::uint8_t>(old->data.size(), 0));
    }
    for (const json& value : report["runKeys"][0]["values"]) {
        if (value["action"] == "would-delete") {
            r.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath, value["name"].get<std::string>());
        }
    }
}

// The fix report with each action as check would have named it.
json AsCheckWouldSayIt(json report) {
    report["command"] = "check";
    const auto plan = [](json& item) {
        if (item["action"] == "restored") item["action"] = "would-restore";
        if (item["action"] == "cleared") item["action"] = "would-clear";
        if (item["action"] == "deleted") item["action"] = "would-delete";
    };
    for (json& key : report["commandKeys"]) plan(key);
    plan(report["policy"]);
    if (!report["userPolicy"].is_null()) plan(report["userPolicy"]);
    for (json& run : report["runKeys"]) {
        for (json& value : run["values"]) plan(value);
    }
    report["summary"] = nullptr;
    return report;
}

TEST(CheckAndFix, CheckChangesNothingAndReportsWhatFixChanges) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        MemoryRegistry registry;
        c.plant(registry);
        const RegistrySnapshot before = registry.Snapshot();

        const auto check = RunOn(registry, {"check", "--json"});
        EXPECT_EQ(check.exitCode, c.checkExit);
        EXPECT_EQ(registry.Snapshot(), before);
        EXPECT_EQ(registry.OpenHandleCount(), 0);
        const json checked = json::parse(check.out);
        EXPECT_EQ(checked["summary"]["damaged"], c.damaged);
        EXPECT_EQ(checked["summary"]["repaired"], 0);

        const auto fix = RunOn(registry, {"fix", "--json"});
        EXPECT_EQ(fix.exitCode, 0) << fix.err;
        const json fixed = json::parse(fix.out);
        EXPECT_EQ(fixed["summary"]["repaired"], c.damaged);
        EXPECT_EQ(fixed["summary"]["left"], 0);

        json checkedWithoutSummary = checked;
        checkedWithoutSummary["summary"] = nullptr;
        EXPECT_EQ(AsCheckWouldSayIt(fixed), checkedWithoutSummary);

        MemoryRegistry expected;
        c.plant(expected);
        ApplyPlannedChanges(expected, checked);
        EXPECT_EQ(registry.Snapshot(), expected.Snapshot());

        const auto again = RunOn(registry, {"check"});
        EXPECT_EQ(again.exitCode, 0) << again.out;
    }
}

TEST(CheckAndFix, ReportsTheValueFoundInFullAndEscaped) {
    MemoryRegistry registry;
    PlantPartialDamage(registry);
    for (const char* command : {"check", "fix"}) {
        SCOPED_TRACE(command);
        const json report = json::parse(RunOn(registry, {command, "--json"}).out);
        const json& keys = report["commandKeys"];
        EXPECT_EQ(keys[0]["found"]["data"], "C:\\\\WINDOWS\\\\system32\\\\vorbel.exe \"%1\" %*");
        EXPECT_EQ(keys[2]["found"]["data"], "w\\x1b[2J\\xff%1");
        EXPECT_EQ(keys[2]["found"]["type"], "REG_EXPAND_SZ");
        EXPECT_EQ(keys[3]["state"], "key missing");
        EXPECT_EQ(keys[4]["state"], "value missing");
        // Longer than the repair's 75-byte read: read whole for the report.
        EXPECT_EQ(keys[6]["found"]["bytes"], 204);
        EXPECT_EQ(keys[6]["found"]["complete"], true);
        EXPECT_EQ(keys[6]["found"]["data"], std::string(200, 'x') + " %1");
        EXPECT_EQ(report["policy"]["found"]["data"], "1");
        EXPECT_EQ(report["policy"]["found"]["type"], "REG_SZ");
        const json& values = report["runKeys"][0]["values"];
        ASSERT_EQ(values.size(), 3u);
        EXPECT_EQ(values[2]["name"], "bin");
        EXPECT_EQ(values[2]["type"], "REG_BINARY");
        EXPECT_EQ(values[2]["data"], "hex:79,2e,65,78,65,20,61,75,74,6f,72,75,6e,01,00");
    }
}

TEST(CheckAndFix, APolicyValueTooLongToReadIsReportedInFullAndLeftAlone) {
    MemoryRegistry registry;
    PlantClean(registry);
    registry.PutValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, kRegBinary,
                      {1, 2, 3, 4, 5, 6});
    for (const char* command : {"check", "fix"}) {
        const auto run = RunOn(registry, {command, "--json"});
        EXPECT_EQ(run.exitCode, 0) << command;
        const json policy = json::parse(run.out)["policy"];
        EXPECT_EQ(policy["state"], "too long");
        EXPECT_EQ(policy["action"], "none");
        EXPECT_EQ(policy["found"]["hex"], "hex:01,02,03,04,05,06");
    }
    EXPECT_EQ(registry.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName)->data,
              std::vector<std::uint8_t>({1, 2, 3, 4, 5, 6}));
}

#ifndef _WIN32
// Real output of every fixture and command, checked against the schema.
TEST(JsonReport, ValidatesAgainstTheSchema) {
    const std::string dir = ::testing::TempDir();
    std::string files;
    int n = 0;
    for (const Case& c : kCases) {
        MemoryRegistry registry;
        c.plant(registry);
        for (const char* command : {"check", "fix", "check"}) {
            const std::string path = dir + "/klarix-report-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(n++) + ".json";
            std::ofstream(path) << RunOn(registry, {command, "--json"}).out;
            files += " '" + path + "'";
        }
    }
    MemoryRegistry denied;
    PlantClean(denied);
    denied.DenyAccess(kHkeyLocalMachine, kAutorunKeyPath, kKeyAllAccess);
    const std::string path =
        dir + "/klarix-report-" + std::to_string(::getpid()) + "-denied.json";
    std::ofstream(path) << RunOn(denied, {"fix", "--json"}).out;
    files += " '" + path + "'";

    EXPECT_EQ(testing::ValidateReports(files), 0) << files;
}
#endif

}  // namespace
}  // namespace klarix::cli

namespace klarix::cli {
namespace {

// The calls one Fix makes (through fix's backed-up layer, which the report
// then reads its captures from) with the report as its observer, or with none
// as the dialog's Fix runs.
std::vector<std::string> FixCalls(void (*plant)(MemoryRegistry&), bool withReport) {
    MemoryRegistry registry;
    plant(registry);
    klarix::testing::CallLog log(registry);
    BackedUpRegistry guarded(log, nullptr);
    ReportCollector collector(Mode::Fix, guarded);
    klarix::testing::SilentBox box;
    OnFix(guarded, box, withReport ? &collector : nullptr);
    return log.lines;
}

// The report's observer only listens: the dialog's Fix, which passes none,
// makes the same calls in the same order.
TEST(CheckAndFix, AnObserverChangesNoCallOfTheFix) {
    const std::vector<std::string> calls = FixCalls(PlantPartialDamage, false);
    EXPECT_EQ(FixCalls(PlantPartialDamage, true), calls);
    EXPECT_FALSE(calls.empty());
}

// A policy value too long for the repair's read is what the report asks for
// more of: the pass reads that value again whole (its size, then its bytes),
// on the same handle before it closes it, and makes no other call the
// dialog's Fix does not.
TEST(CheckAndFix, AReportOnlyAddsTheWholeReadOfALongPolicyValue) {
    const auto plant = [](MemoryRegistry& registry) {
        PlantPartialDamage(registry);
        registry.PutValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, kRegBinary,
                          {1, 2, 3, 4, 5, 6});
    };
    std::vector<std::string> expected = FixCalls(plant, false);
    const std::string read = std::string("query ") + kPolicyValueName;
    const auto first = std::find(expected.begin(), expected.end(), read);
    ASSERT_NE(first, expected.end());
    expected.insert(first + 1, {read, read});
    EXPECT_EQ(FixCalls(plant, true), expected);
}

}  // namespace
}  // namespace klarix::cli
