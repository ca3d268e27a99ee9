#include "dry_run_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_registry.h"
#include "repair_pass.h"

namespace klarix::cli {
namespace {

constexpr char kKey[] = "Software\\K";

std::vector<std::string> Names(RegistryAccess& registry, RegKey key) {
    std::vector<std::string> names;
    char name[64];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = sizeof name;
        std::uint8_t data[64];
        std::uint32_t size = sizeof data;
        if (registry.EnumValue(key, i, name, &chars, nullptr, data, &size) != kErrorSuccess) break;
        names.push_back(std::string(name) + "=" +
                        std::string(reinterpret_cast<char*>(data), size ? size - 1 : 0));
    }
    return names;
}

TEST(DryRunRegistry, ShowsItsOwnChangesAndMakesNone) {
    MemoryRegistry registry;
    for (const char* name : {"a", "b", "c", "d"})
        registry.PutString(kHkeyCurrentUser, kKey, name, name);
    const RegistrySnapshot before = registry.Snapshot();
    DryRunRegistry dry(registry);
    RegKey key = 0;
    ASSERT_EQ(dry.OpenKey(kHkeyCurrentUser, kKey, kKeyAllAccess, &key), kErrorSuccess);

    EXPECT_EQ(dry.DeleteValue(key, "C"), kErrorSuccess);  // found by name, not by the walk
    EXPECT_EQ(dry.DeleteValue(key, "c"), kErrorFileNotFound);
    const std::uint8_t text[] = "new";
    EXPECT_EQ(dry.SetValue(key, "b", kRegSz, text, sizeof text), kErrorSuccess);
    EXPECT_EQ(Names(dry, key), (std::vector<std::string>{"a=a", "b=new", "d=d"}));
    EXPECT_EQ(dry.DeleteValue(key, "a"), kErrorSuccess);
    EXPECT_EQ(Names(dry, key), (std::vector<std::string>{"b=new", "d=d"}));

    std::uint8_t data[8];
    std::uint32_t size = sizeof data;
    std::uint32_t type = 0;
    EXPECT_EQ(dry.QueryValue(key, "a", &type, data, &size), kErrorFileNotFound);
    size = 2;
    EXPECT_EQ(dry.QueryValue(key, "B", &type, data, &size), kErrorMoreData);
    EXPECT_EQ(size, 4u);
    dry.CloseKey(key);

    EXPECT_EQ(registry.Snapshot(), before);
    ASSERT_EQ(dry.Captured().size(), 3u);
    EXPECT_EQ(dry.Captured()[0].name, "C");
    EXPECT_EQ(dry.Captured()[0].data, StringData("c"));
    EXPECT_EQ(dry.Captured()[1].data, StringData("b"));
}

// The purge looks at the same index again after each deletion; over a long
// Run key the overlay must hand it the next value each time, neither the
// deleted one again nor one further on.
TEST(DryRunRegistry, PurgeOverALongRunKeyMeetsEveryValueOnce) {
    constexpr int kValues = 100000;
    MemoryRegistry registry;
    int marked = 0;
    for (int i = 0; i < kValues; ++i) {
        const bool mark = i % 7 != 3;
        marked += mark;
        registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "v" + std::to_string(i),
                           mark ? "w.exe autorun" : "ok.exe");
    }
    struct Counter : RepairObserver {
        std::vector<std::string> names;
        void AutorunValueMarked(const char* name, const std::uint8_t*, std::uint32_t,
                                RegStatus status) override {
            if (status == kErrorSuccess) names.emplace_back(name);
        }
    } counter;
    DryRunRegistry dry(registry);
    PurgeAutorunEntries(dry, &counter);
    ASSERT_EQ(counter.names.size(), static_cast<std::size_t>(marked));
    EXPECT_EQ(counter.names.front(), "v0");
    EXPECT_EQ(counter.names.back(), "v" + std::to_string(kValues - 1));
    EXPECT_EQ(registry.Values(kHkeyLocalMachine, kAutorunKeyPath).size(),
              static_cast<std::size_t>(kValues));
    // Each value is fetched once (after a deletion the same index brings the
    // next value), then the end of the list.
    EXPECT_EQ(registry.CallCount(RegistryOperation::EnumValue),
              static_cast<std::uint64_t>(kValues + 1));
}

}  // namespace
}  // namespace klarix::cli
