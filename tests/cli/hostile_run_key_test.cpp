// klarix on a Run key that lies to the 8-bit functions: values whose names
// stand for other values (see lossy_names.h), and walks that stop short.
// Each is reported as what it is, never as correct or deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_fixtures.h"
#include "lossy_names.h"

namespace klarix::cli {
namespace {

using ::testing::HasSubstr;
using klarix::testing::kHonestAutorun;
using klarix::testing::kLostDifference;
using klarix::testing::kOutsideCodePage;
using klarix::testing::kWormAutorun;
using klarix::testing::LossyNames;
using testing::RunOn;

// The marked value is listed under a name that, when passed back, reaches another value or none.
// For "TRAY" plus a lost character the list shows "TRAY", which matches the honest "Tray", as
// registry names ignore case. Deleting by that name could remove the wrong value, so fix must
// leave it and exit with 1.
TEST(HostileRunKey, AValueItsNameDoesNotAddressIsLeftAndReported) {
    struct Case {
        const char* label;
        std::vector<StoredValue> planted;
        const char* line;  // the report's line for the marked value
    } const cases[] = {
        {"a name outside the code page beside its 8-bit form",
         {{"evil?", kRegSz, StringData("C:\\legit\\app.exe")},
          {std::string("evil") + kOutsideCodePage, kRegSz, StringData(kWormAutorun)}},
         "cannot be addressed by its name: \"evil?\""},
        {"the same, with no value of the 8-bit name",
         {{std::string("evil") + kOutsideCodePage, kRegSz, StringData(kWormAutorun)}},
         "cannot be addressed by its name: \"evil?\""},
        {"a twin of an honest value",
         {{"Tray", kRegSz, StringData(kHonestAutorun)},
          {std::string("TRAY") + kLostDifference, kRegSz, StringData(kWormAutorun)}},
         "cannot be addressed by its name: \"TRAY\""},
        {"a name holding a NUL",
         {{std::string("ab\0cd", 5), kRegSz, StringData(kWormAutorun)},
          {"ab", kRegSz, StringData(kHonestAutorun)}},
         "cannot be addressed by its name: \"ab\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* command : {"check", "fix"}) {
            SCOPED_TRACE(command);
            MemoryRegistry registry;
            klarix::testing::PlantCleanSystem(registry);
            // Leaves the key to the planted values alone; the twin case plants a "Tray" of its
            // own.
            registry.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath, "Tray");
            // Planted in the underlying registry under the full names, so "ab\0cd" keeps its five
            // characters there.
            for (const StoredValue& value : c.planted) {
                registry.PutValue(kHkeyLocalMachine, kAutorunKeyPath, value.name, value.type,
                                  value.data);
            }
            const RegistrySnapshot before = registry.Snapshot();
            // klarix sees the registry through this wrapper, while the snapshots are taken from
            // the registry beneath it, where a wrongly deleted twin would show.
            LossyNames shown(registry);
            const auto text = RunOn(shown, {command});
            EXPECT_EQ(text.exitCode, 1) << text.out;
            EXPECT_THAT(text.out, HasSubstr(c.line));
            EXPECT_THAT(text.out, ::testing::Not(HasSubstr("deleted:")));
            EXPECT_EQ(registry.Snapshot(), before);
            // A second run on the same registry is sound because the snapshot has just shown that
            // the first changed nothing.
            const auto json = RunOn(shown, {command, "--json"});
            const auto document = nlohmann::json::parse(json.out);
            EXPECT_EQ(document["runKeys"][0]["state"], "damaged");
            EXPECT_EQ(document["runKeys"][0]["values"][0]["action"],
                      "cannot be addressed by its name");
            // Only the marked value counts as left, not the honest one beside it.
            EXPECT_EQ(document["summary"]["left"], 1);
        }
    }
}

// The walk ends before the end of the list: the Run key is not correct.
TEST(HostileRunKey, AWalkThatStopsShortIsNotFullyExamined) {
    // The enumeration number counts from 0, and the state must match the report's whole line.
    struct Case {
        const char* label;
        std::uint64_t failedEnumeration;
        RegStatus status;
        const char* state;
    } const cases[] = {
        {"the first enumeration is refused", 0, kErrorAccessDenied,
         "not fully examined (status 5)"},
        {"a later one fails", 1, 1018, "not fully examined (status 1018)"},
        {"a value keeps growing while read", 0, kErrorMoreData, "not fully examined (status 234)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryRegistry registry;
        klarix::testing::PlantCleanSystem(registry);
        // There is a marked value to find, but whether or not the walk gets to it the code must be
        // 3, not 1 or 0.
        registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "vorbel", kWormAutorun);
        // The first enumerations are the purge's: nothing before it enumerates.
        for (std::uint64_t call = c.failedEnumeration;
             call < c.failedEnumeration + (c.status == kErrorMoreData ? 8u : 1u); ++call) {
            // A single kErrorMoreData could be overcome by retrying with a larger buffer, so that
            // case fails calls 0 to 7. The others fail one call: status 1018 hits call 1 alone,
            // after call 0 has succeeded.
            registry.FailCall(RegistryOperation::EnumValue, call, c.status);
        }
        const auto run = RunOn(registry, {"check"});
        EXPECT_EQ(run.exitCode, 3) << run.out;
        EXPECT_THAT(run.out, HasSubstr("    state:  " + std::string(c.state) + "\n"));
        EXPECT_THAT(run.err, HasSubstr("could not examine every value of"));
    }
}

}  // namespace
}  // namespace klarix::cli
