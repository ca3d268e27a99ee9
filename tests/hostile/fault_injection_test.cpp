// Makes every registry call a Fix makes fail in turn, one per run, and judges
// each run: the invariants, the steps after the failed call done in full, no
// key left open, and the message right for what the quick check saw; then a
// second Fix without the fault, which must finish the work.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fix_invariants.h"
#include "hostile_registry.h"
#include "klarix_command.h"
#include "report_invariants.h"

namespace klarix::testing {
namespace {

// The steps of one Fix, each of which opens exactly one key: the quick check,
// the policy reset, the fourteen rows, the purge.
constexpr std::size_t kFixSteps = 1 + 1 + kRepairTable.size() + 1;

std::vector<std::string> StepKeys() {
    std::vector<std::string> keys;
    keys.push_back(SnapshotKeyPath(kExecutableFilesRow.root, kExecutableFilesRow.path));
    keys.push_back(SnapshotKeyPath(kHkeyCurrentUser, kPolicyKeyPath));
    for (const CommandKeyRepair& row : kRepairTable) {
        keys.push_back(SnapshotKeyPath(row.root, row.path));
    }
    keys.push_back(SnapshotKeyPath(kHkeyLocalMachine, kAutorunKeyPath));
    return keys;
}

// Statuses worth failing each operation with: a refusal and a missing
// value everywhere; "more data" where a size could be wrong; the end of the
// list for the enumeration; a bad handle for the close.
std::vector<RegStatus> StatusesFor(RegistryOperation operation) {
    std::vector<RegStatus> statuses = {kErrorAccessDenied, kErrorFileNotFound, kErrorMoreData};
    if (operation == RegistryOperation::EnumValue) statuses.push_back(kErrorNoMoreItems);
    if (operation == RegistryOperation::CloseKey) statuses.push_back(kErrorInvalidHandle);
    return statuses;
}

std::string Label(const InjectedFault& fault) {
    return std::string(RegistryOperationName(fault.operation)) + " #" +
           std::to_string(fault.callIndex) + " -> " + std::to_string(fault.status);
}

// The default value is the expected command as the repair writes it (the
// checker has already judged the key's other values).
bool HoldsRestoredCommand(const std::vector<StoredValue>& values, const char* expected) {
    for (const StoredValue& value : values) {
        if (value.name.empty()) return value.type == kRegSz && value.data == StringData(expected);
    }
    return false;
}

FixRunRecord RunHostileFix(const std::vector<InjectedFault>& faults) {
    FixHarness harness;
    PlantHostileRegistry(harness.registry);
    for (const InjectedFault& fault : faults) {
        harness.Fail(fault.operation, fault.callIndex, fault.status);
    }
    return harness.Run();
}

// How many calls of `operation` one fault-free klarix fix makes.
std::uint64_t CallsOfKlarixFix(RegistryOperation operation) {
    MemoryRegistry registry;
    PlantHostileRegistry(registry);
    registry.ResetCallCounts();
    std::ostringstream out, err;
    LossyNames shown(registry);
    cli::RunKlarix({"fix", "--json"}, shown, out, err);
    return registry.CallCount(operation);
}

TEST(FaultInjection, CleanRunOfTheHostileRegistryIsSound) {
    const FixRunRecord run = RunHostileFix({});
    const std::vector<std::string> violations = CheckFixInvariants(run);
    EXPECT_TRUE(violations.empty()) << JoinLines(violations);
    EXPECT_EQ(run.returned, RestoreOutcome::Restored);

    // Every step opened its key: the run exercises all of them.
    std::size_t opens = 0;
    for (const RecordedCall& call : run.calls) {
        opens += call.operation == RegistryOperation::OpenKey;
    }
    EXPECT_EQ(opens, kFixSteps);
}

TEST(FaultInjection, EveryCallOfAFixFailingInTurn) {
    const FixRunRecord clean = RunHostileFix({});
    ASSERT_TRUE(CheckFixInvariants(clean).empty());
    const std::vector<std::string> stepKeys = StepKeys();

    // Which step each call of the clean run belongs to: every step begins
    // with its open, and a fault changes nothing before the failed call.
    std::map<std::pair<RegistryOperation, std::uint64_t>, std::size_t> stepOf;
    std::size_t step = 0;
    bool first = true;
    for (const RecordedCall& call : clean.calls) {
        if (call.operation == RegistryOperation::OpenKey && !first) ++step;
        first = false;
        stepOf[{call.operation, call.callIndex}] = step;
    }
    ASSERT_EQ(step + 1, kFixSteps);

    // A key came out as in the clean run; a command key may instead hold the
    // restored command where a failed read made a correct value look long
    // and it was written anew.
    auto asInCleanRun = [&](const RegistrySnapshot& after, std::size_t s) {
        const std::string& key = stepKeys[s];
        if (after.at(key) == clean.after.at(key)) return true;
        const bool commandKey = s == 0 || (s >= 2 && s < kFixSteps - 1);
        const char* expected = s == 0 ? kExecutableFilesRow.expected : kRepairTable[s - 2].expected;
        return commandKey && HoldsRestoredCommand(after.at(key), expected);
    };

    std::size_t runs = 0;
    std::vector<std::string> violations;
    for (const RecordedCall& call : clean.calls) {
        for (RegStatus status : StatusesFor(call.operation)) {
            const InjectedFault fault{call.operation, call.callIndex, status};
            FixHarness harness;
            PlantHostileRegistry(harness.registry);
            harness.Fail(fault.operation, fault.callIndex, fault.status);
            const FixRunRecord run = harness.Run();
            ++runs;
            for (const std::string& line : CheckFixInvariants(run)) {
                violations.push_back(Label(fault) + ": " + line);
            }
            // Work that did not depend on the failed call came out as in the
            // clean run: every key but the failed step's, and that one too if
            // a later step visits it again.
            const std::size_t failedStep = stepOf.at({call.operation, call.callIndex});
            for (std::size_t s = 0; s < kFixSteps; ++s) {
                bool mustMatch = stepKeys[s] != stepKeys[failedStep];
                for (std::size_t later = failedStep + 1; later < kFixSteps; ++later) {
                    mustMatch = mustMatch || stepKeys[later] == stepKeys[s];
                }
                if (mustMatch && !asInCleanRun(run.after, s)) {
                    violations.push_back(Label(fault) + ": step " + std::to_string(s) + " (" +
                                         stepKeys[s] + ") did not come out as in the clean run");
                }
            }
            // The user presses Fix again, and this time nothing fails: the
            // work the fault held up is done, and done right.
            harness.ClearFaults();
            const FixRunRecord again = harness.Run();
            for (const std::string& line : CheckFixInvariants(again)) {
                violations.push_back(Label(fault) + ", second Fix: " + line);
            }
            for (std::size_t s = 0; s < kFixSteps; ++s) {
                if (!asInCleanRun(again.after, s)) {
                    violations.push_back(Label(fault) + ", second Fix: step " + std::to_string(s) +
                                         " (" + stepKeys[s] + ") still not as in the clean run");
                }
            }
        }
    }
    std::printf("fault injection: %zu calls in a clean Fix, %zu faulted runs, %zu violations\n",
                clean.calls.size(), runs, violations.size());
    RecordProperty("faulted_runs", static_cast<int>(runs));
    RecordProperty("violations", static_cast<int>(violations.size()));
    EXPECT_TRUE(violations.empty()) << JoinLines(violations);
}

// klarix's reports over the same registry: a fix with each of its calls
// failing in turn, then a fault-free check and a fault-free fix, every report
// judged against what the registry holds.
TEST(FaultInjection, EveryCallOfKlarixFixFailingInTurn) {
    MemoryRegistry clean;
    PlantHostileRegistry(clean);
    const KlarixRunRecord sound = RunKlarixSequence(clean, {});
    ASSERT_TRUE(CheckReportInvariants(sound).empty()) << JoinLines(CheckReportInvariants(sound));

    std::size_t runs = 0;
    std::size_t calls = 0;
    std::vector<std::string> violations;
    constexpr RegistryOperation kOperations[] = {
        RegistryOperation::OpenKey,   RegistryOperation::QueryValue,
        RegistryOperation::SetValue,  RegistryOperation::EnumValue,
        RegistryOperation::DeleteValue, RegistryOperation::CloseKey};
    for (RegistryOperation operation : kOperations) {
        const std::uint64_t made = CallsOfKlarixFix(operation);
        calls += made;
        for (std::uint64_t index = 0; index < made; ++index) {
            for (RegStatus status : StatusesFor(operation)) {
                const InjectedFault fault{operation, index, status};
                MemoryRegistry registry;
                PlantHostileRegistry(registry);
                const KlarixRunRecord run = RunKlarixSequence(registry, {fault});
                ++runs;
                for (const std::string& line : CheckReportInvariants(run)) {
                    violations.push_back(Label(fault) + ": " + line);
                }
            }
        }
    }
    std::printf("klarix fault injection: %zu calls in a clean klarix fix, %zu faulted runs, "
                "%zu violations\n",
                calls, runs, violations.size());
    RecordProperty("klarix_faulted_runs", static_cast<int>(runs));
    RecordProperty("klarix_violations", static_cast<int>(violations.size()));
    EXPECT_TRUE(violations.empty()) << JoinLines(violations);
}

// The judge itself: each broken run below must be caught, or the runs above
// prove nothing.
TEST(FaultInjection, TheCheckerCatchesBrokenRuns) {
    const std::string exefile = SnapshotKeyPath(kHkeyClassesRoot, "exefile\\shell\\open\\command");
    const std::string piffile = SnapshotKeyPath(kHkeyClassesRoot, "piffile\\shell\\open\\command");
    const std::string policy = SnapshotKeyPath(kHkeyCurrentUser, kPolicyKeyPath);
    const std::string run = SnapshotKeyPath(kHkeyLocalMachine, kAutorunKeyPath);
    const std::string userRun = SnapshotKeyPath(kHkeyCurrentUser, kAutorunKeyPath);

    auto valueIn = [](FixRunRecord& r, const std::string& key, const std::string& name) {
        for (StoredValue& value : r.after.at(key)) {
            if (value.name == name) return &value;
        }
        return static_cast<StoredValue*>(nullptr);
    };
    auto eraseIn = [](FixRunRecord& r, const std::string& key, const std::string& name) {
        auto& values = r.after.at(key);
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (it->name == name) {
                values.erase(it);
                return;
            }
        }
    };

    struct Case {
        const char* label;
        const char* expectedWords;
        std::function<void(FixRunRecord&)> breakIt;
    };
    const std::vector<Case> cases = {
        {"an unmarked Run value deleted", "deleted but not marked",
         [&](FixRunRecord& r) { eraseIn(r, run, "Upper"); }},
        {"an unmarked Run value deleted under a fault", "deleted but not marked",
         [&](FixRunRecord& r) {
             r.faults.push_back({RegistryOperation::EnumValue, 3, kErrorAccessDenied});
             eraseIn(r, run, "Tray");
         }},
        {"a marked Run value its name does not address deleted", "does not address it",
         [&](FixRunRecord& r) { eraseIn(r, run, std::string("evil") + kOutsideCodePage); }},
        {"a marked Run value kept", "marked but kept",
         [&](FixRunRecord& r) {
             r.after.at(run).push_back(StoredValue{"vorbel", kRegSz, StringData(kWormAutorun)});
         }},
        {"a surviving Run value rewritten", "changed to",
         [&](FixRunRecord& r) { valueIn(r, run, "Tray")->type = kRegExpandSz; }},
        {"a key created", "key created",
         [&](FixRunRecord& r) { r.after["hklm\\software\\new"] = {}; }},
        {"a value created", "values other than",
         [&](FixRunRecord& r) {
             r.after.at(exefile).push_back(StoredValue{"New", kRegSz, StringData("x")});
         }},
        {"a row left as the worm wrote it", "default value of",
         [&](FixRunRecord& r) { valueIn(r, exefile, "")->data = StringData(kWormCommand); }},
        {"a row written without its terminator", "default value of",
         [&](FixRunRecord& r) { valueIn(r, exefile, "")->data.pop_back(); }},
        {"a correct REG_EXPAND_SZ row rewritten", "already correct",
         [&](FixRunRecord& r) { valueIn(r, piffile, "")->type = kRegSz; }},
        {"the policy value left set", "policy value",
         [&](FixRunRecord& r) { valueIn(r, policy, kPolicyValueName)->data[0] = 1; }},
        {"the policy value's type changed", "policy value",
         [&](FixRunRecord& r) { valueIn(r, policy, kPolicyValueName)->type = kRegBinary; }},
        {"another policy value cleared", "values other than",
         [&](FixRunRecord& r) { valueIn(r, policy, "DisableTaskMgr")->data[0] = 0; }},
        {"the user's Run key purged", "outside the repair",
         [&](FixRunRecord& r) { r.after.at(userRun).clear(); }},
        {"a key left open", "left open", [](FixRunRecord& r) { r.openKeysAfter = 1; }},
        {"the message shown with a key open", "key(s) open",
         [](FixRunRecord& r) { r.openKeysWhenShown = 1; }},
        {"the wrong message", "does not belong",
         [](FixRunRecord& r) { r.messages = {kMessageNotRequired}; }},
        {"the wrong outcome", "quick check returned",
         [](FixRunRecord& r) {
             r.returned = RestoreOutcome::AlreadyCorrect;
             r.messages = {kMessageNotRequired};
         }},
    };
    const FixRunRecord sound = RunHostileFix({});
    ASSERT_TRUE(CheckFixInvariants(sound).empty());
    for (const Case& c : cases) {
        FixRunRecord broken = sound;
        c.breakIt(broken);
        const std::string report = JoinLines(CheckFixInvariants(broken));
        EXPECT_NE(report.find(c.expectedWords), std::string::npos)
            << c.label << "; the checker said:\n"
            << report;
    }
}

// The judge of the reports: each false report below must be caught.
TEST(FaultInjection, TheReportJudgeCatchesFalseReports) {
    using nlohmann::json;
    auto edit = [](KlarixRun& run, const std::function<void(json&)>& change) {
        json document = json::parse(run.json);
        change(document);
        run.json = document.dump();
    };
    struct Case {
        const char* label;
        const char* expectedWords;
        std::function<void(KlarixRunRecord&)> breakIt;
    };
    const std::vector<Case> cases = {
        {"an unreadable Run key called correct", "a check after it finds damaged",
         [&](KlarixRunRecord& r) {
             r.faults.push_back({RegistryOperation::EnumValue, 0, kErrorAccessDenied});
             r.fix.code = 0;
             r.fix.after = r.before;
             edit(r.fix, [](json& d) {
                 d["runKeys"][0]["state"] = "correct";
                 d["runKeys"][0]["values"] = json::array();
             });
             r.check.after = r.before;
             edit(r.check, [](json& d) {
                 d["runKeys"][0]["values"].push_back({{"name", "vorbel"}, {"action", "would-delete"}});
             });
         }},
        {"a damaged row called restored", "the fix called it correct or repaired",
         [&](KlarixRunRecord& r) {
             edit(r.check, [](json& d) { d["commandKeys"][0]["state"] = "damaged"; });
         }},
        {"exit code 0 over damage left", "the fix exited 0",
         [](KlarixRunRecord& r) {
             r.fix.code = 0;
             r.check.code = 1;
         }},
        {"a deletion reported that was not made", "reported deleted",
         [&](KlarixRunRecord& r) {
             edit(r.refix, [](json& d) {
                 d["runKeys"][0]["values"].push_back({{"name", "Tray"}, {"action", "deleted"}});
             });
         }},
        {"a check that misses what the fix after it does", "the check said",
         [&](KlarixRunRecord& r) {
             edit(r.refix, [](json& d) { d["policy"]["action"] = "cleared"; });
         }},
        {"a row restored without a word", "changed, not reported restored",
         [&](KlarixRunRecord& r) {
             for (StoredValue& value : r.fix.after.at(
                      SnapshotKeyPath(kHkeyClassesRoot, "piffile\\shell\\open\\command"))) {
                 if (value.name.empty()) value.type = kRegSz;
             }
         }},
        {"no report at all", "no report", [](KlarixRunRecord& r) { r.fix.json.clear(); }},
    };
    MemoryRegistry registry;
    PlantHostileRegistry(registry);
    const KlarixRunRecord sound = RunKlarixSequence(registry, {});
    ASSERT_TRUE(CheckReportInvariants(sound).empty()) << JoinLines(CheckReportInvariants(sound));
    for (const Case& c : cases) {
        KlarixRunRecord broken = sound;
        c.breakIt(broken);
        const std::string report = JoinLines(CheckReportInvariants(broken));
        EXPECT_NE(report.find(c.expectedWords), std::string::npos)
            << c.label << "; the judge said:\n"
            << report;
    }
}

}  // namespace
}  // namespace klarix::testing
