#include "dry_run_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes_root.h"
#include "memory_registry.h"
#include "repair_pass.h"

namespace klarix::decorators {
namespace {

constexpr char kKey[] = "Software\\K";
// A class key, below the user's and the machine's Software\Classes alike.
constexpr char kClassKey[] = "Software\\Classes\\xfile";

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

// Where one key is reached under two names (HKEY_CLASSES_ROOT and the
// classes key its merged view shows, a path from its root and one below an
// open key, another letter case), a change made through one name is seen
// through the other; two keys that only share a name, or the two views of a
// key, keep their changes apart. Where the merged view's key is not known
// (the user's classes behind a link, as Windows links them, or a look at
// them that failed), the change is seen under the name it was made through
// only: a later look at the machine's key must not call it repaired.
TEST(DryRunRegistry, AChangeIsSeenUnderEveryNameOfItsKeyAndNoOther) {
    // root\path, or path below an open parentPath when there is one.
    struct Name {
        RegKey root;
        const char* parentPath;
        const char* path;
        std::uint32_t access;
    };
    constexpr std::uint32_t kRead = kKeyQueryValue;
    constexpr std::uint32_t kWrite = kKeyQueryValue | kKeySetValue;
    struct Case {
        const char* label;
        void (*seed)(MemoryRegistry&);
        Name written;
        Name read;
        bool seen;
    } const cases[] = {
        {"the merged view and the machine's classes", [](MemoryRegistry&) {},
         {kHkeyClassesRoot, nullptr, "xfile", kWrite},
         {kHkeyLocalMachine, nullptr, "SOFTWARE\\classes\\XFILE", kRead}, true},
        {"the merged view and the user's classes that shadow the machine's",
         [](MemoryRegistry& r) { r.PutString(kHkeyCurrentUser, kClassKey, "v", "user"); },
         {kHkeyClassesRoot, nullptr, "xfile", kWrite},
         {kHkeyCurrentUser, nullptr, kClassKey, kRead}, true},
        {"the machine's classes behind the user's",
         [](MemoryRegistry& r) { r.PutString(kHkeyCurrentUser, kClassKey, "v", "user"); },
         {kHkeyClassesRoot, nullptr, "xfile", kWrite},
         {kHkeyLocalMachine, nullptr, kClassKey, kRead}, false},
        {"the user's classes are a link",
         [](MemoryRegistry& r) { r.MakeLink(kHkeyCurrentUser, kClassesKeyPath); },
         {kHkeyClassesRoot, nullptr, "xfile", kWrite},
         {kHkeyLocalMachine, nullptr, kClassKey, kRead}, false},
        {"the user's key could not be looked at",
         [](MemoryRegistry& r) {
             r.PutString(kHkeyCurrentUser, kClassKey, "v", "user");
             r.DenyAccess(kHkeyCurrentUser, kClassKey, kKeyQueryValue);
         },
         {kHkeyClassesRoot, nullptr, "xfile", kKeySetValue},
         {kHkeyLocalMachine, nullptr, kClassKey, kRead}, false},
        {"a key below an open one and the same key from the root", [](MemoryRegistry&) {},
         {kHkeyCurrentUser, "Software\\A", "k", kWrite},
         {kHkeyCurrentUser, nullptr, "software\\\\a\\K\\", kRead}, true},
        {"a key below an HKEY_CLASSES_ROOT key and the machine's", [](MemoryRegistry&) {},
         {kHkeyClassesRoot, "xfile", "shell", kWrite},
         {kHkeyLocalMachine, nullptr, "Software\\Classes\\xfile\\shell", kRead}, true},
        {"two keys of one name below two keys", [](MemoryRegistry&) {},
         {kHkeyCurrentUser, "Software\\A", "k", kWrite},
         {kHkeyCurrentUser, "Software\\B", "k", kRead}, false},
        {"the two views of a key", [](MemoryRegistry&) {},
         {kHkeyLocalMachine, nullptr, "Software\\A\\k", kWrite | kKeyWow64_64Key},
         {kHkeyLocalMachine, nullptr, "Software\\A\\k", kRead | kKeyWow64_32Key}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryRegistry registry;
        registry.PutString(kHkeyLocalMachine, kClassKey, "v", "machine");
        registry.PutString(kHkeyLocalMachine, "Software\\Classes\\xfile\\shell", "v", "machine");
        for (const char* path : {"Software\\A\\k", "Software\\B\\k"}) {
            registry.PutString(kHkeyCurrentUser, path, "v", "old");
            registry.PutString(kHkeyLocalMachine, path, "v", "old");
        }
        c.seed(registry);
        DryRunRegistry dry(registry);
        const auto open = [&](const Name& name) {
            RegKey parent = name.root;
            if (name.parentPath) {
                EXPECT_EQ(dry.OpenKey(name.root, name.parentPath, name.access, &parent),
                          kErrorSuccess);
            }
            RegKey key = 0;
            EXPECT_EQ(dry.OpenKey(parent, name.path, name.access, &key), kErrorSuccess);
            if (name.parentPath) dry.CloseKey(parent);
            return key;
        };
        const RegKey written = open(c.written);
        const std::uint8_t text[] = "new";
        EXPECT_EQ(dry.SetValue(written, "v", kRegSz, text, sizeof text), kErrorSuccess);
        const RegKey read = open(c.read);
        std::uint8_t data[16] = {};
        std::uint32_t size = sizeof data;
        EXPECT_EQ(dry.QueryValue(read, "v", nullptr, data, &size), kErrorSuccess);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data)) == "new", c.seen) << data;
        dry.CloseKey(read);
        dry.CloseKey(written);
        EXPECT_EQ(registry.OpenHandleCount(), 0);
    }
}

// A value changed through a key opened below another is kept under the key's
// name from its root, which the backup writes and the report looks it up by.
TEST(DryRunRegistry, ACaptureNamesItsKeyFromTheRoot) {
    MemoryRegistry registry;
    registry.PutString(kHkeyCurrentUser, "Software\\A\\k", "Value", "old");
    DryRunRegistry dry(registry);
    RegKey parent = 0;
    RegKey key = 0;
    ASSERT_EQ(dry.OpenKey(kHkeyCurrentUser, "Software\\A", kKeyQueryValue, &parent),
              kErrorSuccess);
    ASSERT_EQ(dry.OpenKey(parent, "k", kKeyAllAccess, &key), kErrorSuccess);
    EXPECT_EQ(dry.DeleteValue(key, "Value"), kErrorSuccess);
    dry.CloseKey(key);
    dry.CloseKey(parent);
    ASSERT_EQ(dry.Captured().size(), 1u);
    EXPECT_EQ(dry.Captured()[0].root, kHkeyCurrentUser);
    EXPECT_EQ(dry.Captured()[0].path, "Software\\A\\k");
    const CapturedValue* found = dry.Find(IdentifyKey(kHkeyCurrentUser, "SOFTWARE\\a\\K"), "value");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data, StringData("old"));
    EXPECT_EQ(dry.Find(IdentifyKey(kHkeyCurrentUser, "Software\\A\\k", kKeyWow64_64Key), "Value"),
              nullptr);
}

}  // namespace
}  // namespace klarix::decorators
