/*
 * Runs the registry repair, and its policy and autorun steps alone, against an in-memory registry,
 * so results are judged from stored bytes, call counts and open handles. A test typically plants
 * values, may then arrange a failing call, a refused right, a link or a hook that changes a value
 * in mid-run, and reads the registry back after the step. Arrangements that count calls are made
 * after planting and before the step, since they name a call by its index from 0. The steps are
 * independent: a failure in one must leave the later ones working, and no handle may stay open.
 */
#include "repair_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "fix_invariants.h"
#include "memory_registry.h"
#include "worm_damage.h"

namespace klarix {
namespace {

using testing::CallLog;
using ::testing::ElementsAre;
using testing::PlantCleanSystem;
using testing::PlantWormDamage;
using Bytes = std::vector<std::uint8_t>;

// Gives the bytes exactly as passed, whereas StringData adds a terminating NUL: Text("ab") holds 2
// bytes, StringData("ab") holds 3. The cases about unterminated data and embedded NULs depend on
// that difference.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Reads the names straight from the machine's Run key, without using the walk under test. As a
// set, the result ignores enumeration order, so a comparison says only which values survived.
std::set<std::string> RunValueNames(const MemoryRegistry& registry) {
    std::set<std::string> names;
    for (const StoredValue& value : registry.Values(kHkeyLocalMachine, kAutorunKeyPath)) {
        names.insert(value.name);
    }
    return names;
}

// CallLog wraps the registry and records the opens as text, so they can be compared as an ordered
// list. An extra, missing, repeated or misplaced open makes the two lists differ.
TEST(RepairPass, VisitsThePolicyTheTableInOrderThenTheRunKey) {
    MemoryRegistry registry;
    PlantWormDamage(registry);
    CallLog log(registry);
    RepairRegistry(log);

    // The list starts with the policy key, gains one entry per table row and ends with the Run
    // key, so n rows give n + 2 opens. Rows added to the table are followed without a change here.
    std::vector<std::string> expected = {std::string("open HKCU\\") + kPolicyKeyPath};
    for (const CommandKeyRepair& row : kRepairTable) {
        expected.push_back(std::string("open ") + testing::RootName(row.root) + "\\" + row.path);
    }
    expected.push_back(std::string("open HKLM\\") + kAutorunKeyPath);
    EXPECT_EQ(log.Only("open"), expected);
    EXPECT_EQ(registry.OpenHandleCount(), 0);
}

// The expected command is chosen from the row's path and not taken from row.expected, so a wrong
// command in the table fails here instead of confirming itself.
TEST(RepairPass, RestoresEveryRowToItsCommand) {
    MemoryRegistry registry;
    PlantWormDamage(registry);
    RepairRegistry(registry);
    for (std::size_t i = 0; i < kRepairTable.size(); ++i) {
        const CommandKeyRepair& row = kRepairTable[i];
        const auto value = registry.GetValue(row.root, row.path, "");
        // Stops the test on a missing value, because the checks below dereference the optional.
        // Rows are numbered from 1 in the messages: index 0 prints as row 1.
        ASSERT_TRUE(value) << "row " << i + 1;
        EXPECT_EQ(value->type, kRegSz) << "row " << i + 1;
        // Registry files open in the registry editor; every other type runs itself.
        const bool registryFile = std::string(row.path).find("regfile\\") != std::string::npos;
        EXPECT_EQ(value->data,
                  StringData(registryFile ? kRegistryFileOpenCommand : kGenericOpenCommand))
            << "row " << i + 1;
    }
}

// Correct data must be recognised by reading alone. The call counts matter beside the snapshot,
// because a write of the same bytes would leave the data equal.
TEST(RepairPass, CleanSystemWritesAndDeletesNothing) {
    MemoryRegistry registry;
    PlantCleanSystem(registry);
    const RegistrySnapshot before = registry.Snapshot();
    RepairRegistry(registry);
    EXPECT_EQ(registry.CallCount(RegistryOperation::SetValue), 0u);
    EXPECT_EQ(registry.CallCount(RegistryOperation::DeleteValue), 0u);
    EXPECT_EQ(registry.Snapshot(), before);
    EXPECT_EQ(registry.OpenHandleCount(), 0);
}

// A value of 1 to 4 bytes with at least one byte set has its bytes zeroed, keeping its type and
// length. The test looks at raw bytes and not at a number: StringData("1") is the two bytes '1'
// and NUL and ends as {0, 0}, and three binary bytes stay three. Five bytes, or none, come back
// untouched.
TEST(RepairPass, Policy) {
    struct Case {
        const char* label;
        std::uint32_t type;
        Bytes stored;
        Bytes after;  // expected data afterwards
        // Equal to the stored type in each case, since clearing must not turn a string or binary
        // value into a dword.
        std::uint32_t typeAfter;
    } const cases[] = {
        {"dword 1 becomes 0", kRegDword, Bytes{1, 0, 0, 0}, Bytes{0, 0, 0, 0}, kRegDword},
        {"any other number too", kRegDword, Bytes{0, 0, 0, 0x80}, Bytes{0, 0, 0, 0}, kRegDword},
        {"string \"1\" becomes an empty string", kRegSz, StringData("1"), Bytes{0, 0}, kRegSz},
        {"zero stays", kRegDword, Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0}, kRegDword},
        {"three bytes, one set", kRegBinary, Bytes{0, 0, 1}, Bytes{0, 0, 0}, kRegBinary},
        {"longer than 4 bytes is left alone", kRegBinary, Bytes{1, 0, 0, 0, 0},
         Bytes{1, 0, 0, 0, 0}, kRegBinary},
        {"empty value is left alone", kRegBinary, Bytes{}, Bytes{}, kRegBinary},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        registry.PutValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, c.type, c.stored);
        // Called without root or path, the step works on the policy key under HKCU, which is where
        // the value was just planted.
        ResetRegistryToolsPolicy(registry);
        const auto value = registry.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName);
        ASSERT_TRUE(value) << c.label;
        EXPECT_EQ(value->type, c.typeAfter) << c.label;
        EXPECT_EQ(value->data, c.after) << c.label;
        EXPECT_EQ(registry.OpenHandleCount(), 0) << c.label;
    }
}

// A value longer than the pass reads is left alone; asked to, the pass reads
// it again whole on the same handle and hands it over, so that no report has
// to read the registry itself. The four-byte read saying "too long" of a
// value that turns out to fit (a string the 8-bit read measures in its wide
// form) is left alone all the same. Not asked (the dialog), it reads once.
TEST(RepairPass, PolicyTooLongIsLeftAloneAndHandedOverWhole) {
    struct Case {
        const char* label;
        std::uint32_t type;
        Bytes stored;
        std::uint64_t failedQuery;  // the query that fails, counted from 0; 99 for none
        RegStatus failure;
        RegStatus wholeStatus;
        Bytes whole;
    } const cases[] = {
        {"six bytes", kRegBinary, Bytes{1, 2, 3, 4, 5, 6}, 99, kErrorSuccess, kErrorSuccess,
         Bytes{1, 2, 3, 4, 5, 6}},
        {"said too long, four bytes whole", kRegDword, Bytes{1, 0, 0, 0}, 0, kErrorMoreData,
         kErrorSuccess, Bytes{1, 0, 0, 0}},
        {"the whole read fails", kRegBinary, Bytes{1, 2, 3, 4, 5, 6}, 1, kErrorBadDb, kErrorBadDb,
         Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryRegistry registry;
        registry.PutValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, c.type, c.stored);
        // The injected failure outlives the reset of the counters further down, where counting
        // starts again at 0. With index 1, the first call below makes only query 0 and misses the
        // failure; the second call makes queries 0 and 1 and meets it on the whole read.
        registry.FailCall(RegistryOperation::QueryValue, c.failedQuery, c.failure);
        PolicyDetail detail;
        EXPECT_EQ(ResetRegistryToolsPolicy(registry, &detail), PolicyOutcome::NotRead);
        // Without the request for a whole read, this status stays at "more data", which tells a
        // report that the bytes in detail are not the full value.
        EXPECT_EQ(detail.wholeStatus, kErrorMoreData);
        EXPECT_EQ(registry.CallCount(RegistryOperation::QueryValue), 1u);
        // Makes the query indexes of the next call start at 0 again, so that one failedQuery
        // number fits both calls.
        registry.ResetCallCounts();
        EXPECT_EQ(ResetRegistryToolsPolicy(registry, &detail, kHkeyCurrentUser, kPolicyKeyPath,
                                           true),
                  PolicyOutcome::NotRead);
        EXPECT_EQ(detail.readStatus, kErrorMoreData);
        EXPECT_EQ(detail.wholeStatus, c.wholeStatus);
        // The buffer is compared by its own size, so a failed whole read must leave it empty and
        // not half filled: the kErrorBadDb case expects no bytes.
        EXPECT_EQ(Bytes(detail.whole.Data(), detail.whole.Data() + detail.whole.Size()), c.whole);
        // The type is known only after a successful whole read, so the failing case does not look
        // at it.
        if (c.wholeStatus == kErrorSuccess) {
            EXPECT_EQ(detail.whole.Type(), c.type);
        }
        // The stored bytes cover both calls above, while the SetValue count covers only the one
        // after the reset.
        EXPECT_EQ(registry.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName)->data,
                  c.stored);
        EXPECT_EQ(registry.CallCount(RegistryOperation::SetValue), 0u);
        EXPECT_EQ(registry.OpenHandleCount(), 0);
    }
}

// Setting a value that is absent would add a policy the user never had. The two outcomes tell the
// cases apart: an existing key without the value gives NotRead, a missing key gives NotOpened, and
// neither leaves anything new behind.
TEST(RepairPass, PolicyMissingValueOrKeyIsNeverCreated) {
    MemoryRegistry noValue;
    noValue.CreateKey(kHkeyCurrentUser, kPolicyKeyPath);
    EXPECT_EQ(ResetRegistryToolsPolicy(noValue), PolicyOutcome::NotRead);
    EXPECT_TRUE(noValue.Values(kHkeyCurrentUser, kPolicyKeyPath).empty());

    MemoryRegistry noKey;
    EXPECT_EQ(ResetRegistryToolsPolicy(noKey), PolicyOutcome::NotOpened);
    EXPECT_FALSE(noKey.HasKey(kHkeyCurrentUser, kPolicyKeyPath));
}

// The mask is worked out from full access: 0xF003F without the low two bits is 0xF003C, and
// keeping the low 16 bits leaves 0x003C. An open that asks for any of those four rights is
// refused, so Cleared shows that only query and set were requested.
TEST(RepairPass, PolicyKeyOpensWithQueryAndSetOnly) {
    MemoryRegistry registry;
    registry.PutDword(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, 1);
    // Rights beyond query and set are refused; the step still works.
    registry.DenyAccess(kHkeyCurrentUser, kPolicyKeyPath, kKeyAllAccess & ~0x0003u & 0xFFFFu);
    EXPECT_EQ(ResetRegistryToolsPolicy(registry), PolicyOutcome::Cleared);
}

// A link anywhere on the way to a key the pass writes in is left alone: the
// pass neither writes through it nor changes the link key itself, and the
// rest of the repair goes on. The judge checks every key from the stored
// bytes; the link's status is what the report and the dialog go by.
TEST(RepairPass, LeavesEveryRegistryLinkAlone) {
    struct Case {
        const char* label;
        RegKey root;
        const char* link;
        std::size_t row;  // the command key row whose open meets it; kRepairTable.size(): none
    } const cases[] = {
        {"a command key", kHkeyLocalMachine, "Software\\Classes\\comfile\\shell\\open\\command", 1},
        {"a folder on the way", kHkeyLocalMachine, "Software\\Classes\\batfile\\shell", 2},
        {"the class key itself", kHkeyLocalMachine, "Software\\Classes\\regfile", 4},
        {"the policy key", kHkeyCurrentUser, kPolicyKeyPath, kRepairTable.size()},
        {"the Run key", kHkeyLocalMachine, kAutorunKeyPath, kRepairTable.size()},
        {"a folder on the way to the Run key", kHkeyLocalMachine, "Software\\Microsoft\\Windows",
         kRepairTable.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own harness, because a link planted for one case would hide keys from
        // the next.
        testing::FixHarness harness;
        PlantWormDamage(harness.registry);
        harness.Link(c.root, c.link);
        const testing::FixRunRecord run = harness.Run();
        // The check returns one text per broken rule, so an empty list means that all of them held
        // for this run.
        EXPECT_EQ(testing::CheckFixInvariants(run), std::vector<std::string>{});
        // Everything not behind the link was repaired.
        EXPECT_EQ(harness.registry.GetValue(kHkeyClassesRoot, kRepairTable[0].path, "")->data,
                  StringData(kGenericOpenCommand));
        // Here row is an index from 0, and the table's size marks the policy and Run key cases, in
        // which no command key lies behind the link.
        if (c.row < kRepairTable.size()) {
            const CommandKeyRepair& row = kRepairTable[c.row];
            // The damage behind the link must still be there, since replacing it would have meant
            // writing through the link.
            EXPECT_EQ(harness.registry.GetValue(row.root, row.path, "")->data,
                      StringData(testing::kWormCommand));
            RestoreDetail detail;
            // Opening the one row again shows why it was skipped: the open itself reports the
            // link, so the work ends before any read or write.
            EXPECT_EQ(RestoreCommandKey(harness.registry, row, &detail), RestoreOutcome::NotOpened);
            EXPECT_EQ(detail.openStatus, kErrorStoppedOnSymlink);
        }
    }
}

// Plants the same damage under the opposite root for both keys. The machine's policy value and the
// user's Run value must stay, while their counterparts are cleared and deleted, so swapping the
// roots in either step fails the test.
TEST(RepairPass, OnlyTheUsersPolicyAndTheMachinesRunKey) {
    MemoryRegistry registry;
    PlantWormDamage(registry);
    registry.PutDword(kHkeyLocalMachine, kPolicyKeyPath, kPolicyValueName, 1);
    registry.PutString(kHkeyCurrentUser, kAutorunKeyPath, "vorbel", testing::kWormAutorun);
    RepairRegistry(registry);
    // The dword 1 is stored low byte first, hence {1, 0, 0, 0}; the cleared one below is four zero
    // bytes.
    EXPECT_EQ(registry.GetValue(kHkeyLocalMachine, kPolicyKeyPath, kPolicyValueName)->data,
              Bytes({1, 0, 0, 0}));
    EXPECT_TRUE(registry.GetValue(kHkeyCurrentUser, kAutorunKeyPath, "vorbel"));
    EXPECT_EQ(registry.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName)->data,
              Bytes({0, 0, 0, 0}));
    EXPECT_FALSE(registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "vorbel"));
}

// One value to plant under the Run key, together with the verdict expected of the walk.
struct RunValue {
    std::string name;
    std::uint32_t type;
    Bytes data;
    bool marked;  // expected to be deleted
};

// Stores the text with its terminator, as a normal string value has it. Cases that need exact
// bytes, such as data without a terminator, fill in RunValue directly with Text.
RunValue Marked(std::string name, std::string_view data, std::uint32_t type = kRegSz) {
    return {std::move(name), type, StringData(data), true};
}
// Like Marked, but the value must survive with its data and type unchanged.
RunValue Kept(std::string name, std::string_view data, std::uint32_t type = kRegSz) {
    return {std::move(name), type, StringData(data), false};
}

// A value is deleted when its data holds the text ".exe autorun" before the first NUL, wherever it
// starts and whatever the value's type. The match is exact in letter case and spacing, and the
// name plays no part.
TEST(PurgeAutorunEntries, JudgesEachValueByItsData) {
    struct Case {
        const char* label;
        std::vector<RunValue> values;
    };
    // A name of 300 characters must neither end the walk nor protect the value that bears it.
    const std::string longName(300, 'n');
    // Comes to 407 characters, 3 + 400 + 4, so a marker appended to it lies far into the data and
    // is found only if the whole value is searched.
    const std::string longData = "C:\\" + std::string(400, 'p') + ".exe";
    // Deleting an entry moves the later ones down by one index. With a, b and c marked, a walk
    // that stepped on after deleting a would find c at index 1 and miss b; the adjacent case
    // catches that. The cut marker, one letter short at the end of unterminated data, must not be
    // completed by bytes beyond the stored size.
    const Case cases[] = {
        {"marker after a path", {Marked("w", "C:\\WINDOWS\\vorbel.exe autorun")}},
        {"marker alone", {Marked("w", ".exe autorun")}},
        {"marker in the middle", {Marked("w", "x.exe autorun --quiet")}},
        {"other letter case", {Kept("w", "C:\\vorbel.EXE autorun")}},
        {"two spaces", {Kept("w", "C:\\vorbel.exe  autorun")}},
        {"marker only in the name", {Kept(".exe autorun", "C:\\tool.exe")}},
        {"marker after an embedded NUL",
         // NOLINTNEXTLINE(bugprone-string-constructor): the literal's own NUL ends the data
         {{"w", kRegSz, Text(std::string("C:\\a.exe\0.exe autorun", 22)), false}}},
        {"marker cut by the end of the data", {{"w", kRegSz, Text(".exe autoru"), false}}},
        {"marker in binary data", {Marked("w", "x.exe autorun", kRegBinary)}},
        {"unterminated marked data", {{"w", kRegSz, Text("v.exe autorun"), true}}},
        {"adjacent marked values all go",
         {Marked("a", "1.exe autorun"), Marked("b", "2.exe autorun"), Marked("c", "3.exe autorun"),
          Kept("d", "honest.exe")}},
        {"marked, kept, marked",
         {Marked("a", "1.exe autorun"), Kept("b", "b.exe"), Marked("c", "3.exe autorun")}},
        {"an over-long name before marked values",
         {Kept(longName, "tool.exe"), Marked("a", "1.exe autorun"), Marked("b", "2.exe autorun")}},
        {"an over-long marked name",
         {Marked(longName, "1.exe autorun"), Marked("z", "2.exe autorun")}},
        {"over-long data before marked values",
         {Kept("long", longData), Marked("a", "1.exe autorun")}},
        {"over-long marked data", {Marked("long", longData + " .exe autorun"), Kept("k", "k.exe")}},
        {"marker past 260 bytes", {Marked("far", std::string(300, 'x') + ".exe autorun")}},
        {"empty data", {Kept("e", "")}},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        std::set<std::string> survivors;
        for (const RunValue& v : c.values) {
            registry.PutValue(kHkeyLocalMachine, kAutorunKeyPath, v.name, v.type, v.data);
            // Survivors are collected while planting, so a value deleted wrongly and one left
            // wrongly both show as a difference between the sets.
            if (!v.marked) survivors.insert(v.name);
        }
        PurgeAutorunEntries(registry);
        EXPECT_EQ(RunValueNames(registry), survivors) << c.label;
        for (const RunValue& v : c.values) {
            // Deleted values have nothing left to compare; the set comparison above has already
            // dealt with them.
            if (v.marked) continue;
            const auto after = registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, v.name);
            ASSERT_TRUE(after) << c.label;
            EXPECT_EQ(after->data, v.data) << c.label;
            EXPECT_EQ(after->type, v.type) << c.label;
        }
        EXPECT_EQ(registry.OpenHandleCount(), 0) << c.label;
    }
}

// The absent key must not be created, and the command keys, repaired before the walk, must keep
// their result.
TEST(PurgeAutorunEntries, MissingRunKeyEndsQuietly) {
    MemoryRegistry registry;
    PlantWormDamage(registry);
    registry.RemoveKey(kHkeyLocalMachine, kAutorunKeyPath);
    RepairRegistry(registry);
    EXPECT_FALSE(registry.HasKey(kHkeyLocalMachine, kAutorunKeyPath));
    EXPECT_EQ(registry.GetValue(kHkeyClassesRoot, kRepairTable[0].path, "")->data,
              StringData(kGenericOpenCommand));
    EXPECT_EQ(registry.OpenHandleCount(), 0);
}

// After a deletion the next value moves into the same index, but after a failed one the walk has
// to step on by itself.
TEST(PurgeAutorunEntries, AFailedDeletionMovesOn) {
    MemoryRegistry registry;
    registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "a", "1.exe autorun");
    registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "b", "2.exe autorun");
    // Only deletion 0 fails. A walk that stayed on "a" would succeed at its second try and delete
    // it, so finding "a" alone at the end proves that it moved on to "b".
    registry.FailCall(RegistryOperation::DeleteValue, 0, kErrorAccessDenied);
    PurgeAutorunEntries(registry);
    EXPECT_EQ(RunValueNames(registry), std::set<std::string>{"a"});
    EXPECT_EQ(registry.OpenHandleCount(), 0);
}

TEST(PurgeAutorunEntries, AValueRecreatedAsFastAsItIsDeletedDoesNotHoldTheWalk) {
    MemoryRegistry registry;
    registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "w", "v.exe autorun");
    // Puts the marked value back at every enumeration, so the walk never sees the end of the list
    // and needs a bound of its own to return.
    registry.SetCallHook([&](RegistryOperation operation, std::uint64_t) {
        if (operation == RegistryOperation::EnumValue) {
            registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "w", "v.exe autorun");
        }
    });
    // Counts the calls as well as keeping the result, because the end of a walk must be reported
    // exactly once.
    struct Ending : RepairObserver {
        AutorunWalkResult result;
        int ended = 0;
        void AutorunWalkEnded(const AutorunWalkResult& r) override {
            result = r;
            ++ended;
        }
    } ending;
    PurgeAutorunEntries(registry, &ending);  // returns, and says why
    EXPECT_EQ(registry.OpenHandleCount(), 0);
    EXPECT_EQ(ending.ended, 1);
    EXPECT_EQ(ending.result.end, AutorunWalkEnd::StepBound);
    // A walk cut off by its bound cannot vouch for the rest of the key, so it must not count as
    // complete.
    EXPECT_FALSE(ending.result.Complete());
}

// What the walk tells its observer: how it ended, and each marked value it
// did not delete because its name, read again, did not give the value judged.
TEST(PurgeAutorunEntries, TellsHowTheWalkEndedAndWhatItLeft) {
    // Sorts marked values by what became of them. Names are copied into strings, so nothing here
    // points into the walk's memory after a callback returns.
    struct Seen : RepairObserver {
        AutorunWalkResult result;
        std::vector<std::string> deleted, left;
        void AutorunValueMarked(const char* name, const std::uint8_t*, std::uint32_t,
                                RegStatus status) override {
            // The callback also carries the status of the deletion, so only a success counts as
            // deleted.
            if (status == kErrorSuccess) deleted.emplace_back(name);
        }
        void AutorunValueNotAddressable(const char* name, const std::uint8_t*, std::uint32_t,
                                        std::uint32_t) override {
            left.emplace_back(name);
        }
        void AutorunWalkEnded(const AutorunWalkResult& r) override { result = r; }
    };
    struct Case {
        const char* label;
        // Prepares the registry so that something goes wrong during the walk; the plain case does
        // nothing.
        std::function<void(MemoryRegistry&)> hostile;
        AutorunWalkEnd end;
        RegStatus status;
        std::vector<std::string> deleted, left;
    } const cases[] = {
        {"a plain walk", [](MemoryRegistry&) {}, AutorunWalkEnd::EndOfList, kErrorNoMoreItems,
         {"w"}, {}},
        {"the first enumeration refused",
         [](MemoryRegistry& r) { r.FailCall(RegistryOperation::EnumValue, 0, kErrorAccessDenied); },
         AutorunWalkEnd::Failed, kErrorAccessDenied, {}, {}},
        {"the value changes before it is read again",
         [](MemoryRegistry& r) {
             // Query 0 is the second look at "w" by name, after the enumeration has judged it and
             // before it is deleted. The new data has no marker, so deleting by name now would
             // remove an honest value.
             r.SetCallHook([&r](RegistryOperation operation, std::uint64_t index) {
                 if (operation == RegistryOperation::QueryValue && index == 0)
                     r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "w", "C:\\honest.exe");
             });
         },
         AutorunWalkEnd::EndOfList, kErrorNoMoreItems, {}, {"w"}},
        {"the value's type changes before it is read again",
         [](MemoryRegistry& r) {
             // The marked text stays the same and only the type differs, yet the value is left: it
             // has to be the very value that was judged, not merely one that is still marked.
             r.SetCallHook([&r](RegistryOperation operation, std::uint64_t index) {
                 if (operation == RegistryOperation::QueryValue && index == 0)
                     r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "w", "v.exe autorun",
                                 kRegExpandSz);
             });
         },
         AutorunWalkEnd::EndOfList, kErrorNoMoreItems, {}, {"w"}},
        {"the value grows before it is read again",
         [](MemoryRegistry& r) {
             // The data grows from 14 to 15 bytes, terminator included, and still holds the
             // marker. A comparison limited to the old length or to the marker would miss the
             // change.
             r.SetCallHook([&r](RegistryOperation operation, std::uint64_t index) {
                 if (operation == RegistryOperation::QueryValue && index == 0)
                     r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "w", "v.exe autorun!");
             });
         },
         AutorunWalkEnd::EndOfList, kErrorNoMoreItems, {}, {"w"}},
        {"the value is gone before it is read again",
         [](MemoryRegistry& r) {
             // With the value gone, the second look finds nothing to compare; the name is still
             // reported as left, and the walk goes on to the end of the list.
             r.SetCallHook([&r](RegistryOperation operation, std::uint64_t index) {
                 if (operation == RegistryOperation::QueryValue && index == 0)
                     r.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath, "w");
             });
         },
         AutorunWalkEnd::EndOfList, kErrorNoMoreItems, {}, {"w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryRegistry registry;
        registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Tray", "C:\\tray.exe");
        registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "w", "v.exe autorun");
        // Runs once both values are in place, so the calls it counts are those of the walk.
        c.hostile(registry);
        Seen seen;
        PurgeAutorunEntries(registry, &seen);
        registry.SetCallHook(nullptr);
        EXPECT_EQ(seen.result.end, c.end);
        EXPECT_EQ(seen.result.status, c.status);
        EXPECT_EQ(seen.deleted, c.deleted);
        EXPECT_EQ(seen.left, c.left);
        EXPECT_EQ(registry.OpenHandleCount(), 0);
    }
}

// Goes through the whole pass with its first step failing: the policy stays at 1, while the
// command keys and the Run key are still repaired.
TEST(RepairPass, AFailureOnThePolicyKeyDoesNotStopTheCommandKeys) {
    MemoryRegistry registry;
    PlantWormDamage(registry);
    // Open 0 is the policy key because the pass starts there; the order checked in the first test
    // is what makes this index right.
    registry.FailCall(RegistryOperation::OpenKey, 0, kErrorAccessDenied);
    RepairRegistry(registry);
    EXPECT_EQ(registry.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName)->data,
              Bytes({1, 0, 0, 0}));
    for (const CommandKeyRepair& row : kRepairTable) {
        EXPECT_EQ(registry.GetValue(row.root, row.path, "")->data, StringData(row.expected))
            << row.path;
    }
    // "Tray" is the honest entry among the planted ones, so its survival alone shows that the walk
    // ran and was selective.
    EXPECT_EQ(RunValueNames(registry), std::set<std::string>{"Tray"});
}

}  // namespace
}  // namespace klarix
