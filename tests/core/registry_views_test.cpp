// The Run key in each registry view a system has, and the starting user's
// policy value: what the pass reaches beyond its fixed keys.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "memory_registry.h"
#include "repair_pass.h"
#include "worm_damage.h"

namespace klarix {
namespace {

// Where each view's Run key is stored on 64-bit Windows (and in its hive).
constexpr char kStored64[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Windows stores the 32-bit view of this key under Wow6432Node; a redirected 32-bit process
// reaches it by the path without that part.
constexpr char kStored32[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads by the place where a key is stored, so a test can look into either view whatever the pass
// was told. A set, because the order of the values does not matter.
std::set<std::string> Names(const MemoryRegistry& registry, const char* path) {
    std::set<std::string> names;
    for (const StoredValue& value : registry.Values(kHkeyLocalMachine, path))
        names.insert(value.name);
    return names;
}

// A marked and an honest value in both stored keys.
void PlantBothViews(MemoryRegistry& registry) {
    // The command keys are planted correct, so the Run keys are what differs between the rows of a
    // test.
    for (const CommandKeyRepair& row : kRepairTable) registry.PutString(row.root, row.path, "", row.expected);
    for (const char* path : {kStored64, kStored32}) {
        // Marked as the worm's, so it has to go from each key the pass reaches; the tray value
        // next to it must stay in either case.
        registry.PutString(kHkeyLocalMachine, path, "worm", "C:\\x\\vorbel.exe autorun");
        registry.PutString(kHkeyLocalMachine, path, "tray", "C:\\Tools\\tray.exe");
    }
}

TEST(RegistryViews, EachLayoutPurgesTheRunKeysItHas) {
    const std::set<std::string> purged = {"tray"};
    const std::set<std::string> untouched = {"tray", "worm"};
    struct Case {
        const char* label;
        // What the system does, whereas the layout is what the pass is told. The two are set apart
        // so that a row can make them disagree.
        bool redirected;  // opens as a 32-bit process on 64-bit Windows
        AutorunLayout layout;
        // The names expected to remain in the 64-bit and the 32-bit key. Still finding "worm"
        // means that the pass never reached that key.
        std::set<std::string> left64, left32;
    } const cases[] = {
        // 32-bit Windows has no Wow6432Node; one planted here is not looked at.
        {"32-bit Windows", false, AutorunLayout::OneView, purged, untouched},
        {"under WOW64", true, AutorunLayout::Wow64, purged, purged},
        // The fault: under WOW64 the one-view pass misses the 64-bit key.
        {"under WOW64, own view only", true, AutorunLayout::OneView, untouched, purged},
        {"offline, 64-bit installation", false, AutorunLayout::OfflineWow6432Node, purged, purged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryRegistry registry;
        PlantBothViews(registry);
        // With this set, opening the plain Run path without a view flag reaches the 32-bit key.
        // That is why one view under WOW64 purges the Wow6432Node key and leaves the 64-bit one.
        registry.RedirectAsWow64(c.redirected);
        RepairScope scope;
        scope.autorun = c.layout;
        RepairRegistry(registry, nullptr, scope);
        EXPECT_EQ(Names(registry, kStored64), c.left64);
        EXPECT_EQ(Names(registry, kStored32), c.left32);
        EXPECT_EQ(registry.OpenHandleCount(), 0);
    }
}

// The command keys and the policy key are shared between the views: each is
// opened once, and only the Run key a second time, in the 64-bit view.
TEST(RegistryViews, UnderWow64OnlyTheRunKeyIsOpenedTwice) {
    MemoryRegistry registry;
    PlantBothViews(registry);
    registry.RedirectAsWow64(true);
    std::vector<std::uint32_t> runRights;
    int opens = 0;
    // Sits between the pass and the registry, notes each open and forwards it, so the pass behaves
    // as it would without it.
    class Rights : public testing::CallLog {
    public:
        Rights(RegistryAccess& inner, std::vector<std::uint32_t>& rights, int& opens)
            : CallLog(inner), rights_(rights), opens_(opens) {}
        RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access,
                          RegKey* out) override {
            ++opens_;
            // Compares the text, not the pointer, as the path may come from elsewhere than the
            // constant.
            if (root == kHkeyLocalMachine && std::string(subkey) == kAutorunKeyPath)
                rights_.push_back(access);
            return CallLog::OpenKey(root, subkey, access, out);
        }

    private:
        std::vector<std::uint32_t>& rights_;
        int& opens_;
    } log(registry, runRights, opens);
    RepairScope scope;
    scope.autorun = AutorunLayout::Wow64;
    RepairRegistry(log, nullptr, scope);
    // The path is the same both times, so the view flag in the rights is the whole difference
    // between the two opens. The order is fixed too, the 32-bit view first.
    EXPECT_EQ(runRights, (std::vector<std::uint32_t>{kKeyAllAccess | kKeyWow64_32Key,
                                                    kKeyAllAccess | kKeyWow64_64Key}));
    // One open for the policy key, one per row of the repair table and two for the Run key. A
    // second look at a shared key would raise the count.
    EXPECT_EQ(opens, 1 + static_cast<int>(kRepairTable.size()) + 2);
}

TEST(RegistryViews, OfflineLayoutFollowsWow6432Node) {
    MemoryRegistry registry;
    // An empty registry has no Wow6432Node key, which is taken for a 32-bit installation. Creating
    // the key is enough to change the answer, and the probe must not leave a handle open.
    EXPECT_EQ(OfflineAutorunLayout(registry), AutorunLayout::OneView);
    registry.CreateKey(kHkeyLocalMachine, "Software\\Wow6432Node");
    EXPECT_EQ(OfflineAutorunLayout(registry), AutorunLayout::OfflineWow6432Node);
    EXPECT_EQ(registry.OpenHandleCount(), 0);
}

// Each view reaches the observer under its own name, in the order purged.
TEST(RegistryViews, TheObserverLearnsEachViewBeforeItsValues) {
    // Puts views and marked values into one list, so their relative order is tested along with
    // their presence.
    struct Seen : RepairObserver {
        std::vector<std::string> events;
        void AutorunKeyBegun(const AutorunKey& key) override {
            events.push_back(key.view == RegistryView::Bits64 ? "64" : "32");
        }
        void AutorunValueMarked(const char* name, const std::uint8_t*, std::uint32_t,
                                RegStatus) override {
            events.push_back(name);
        }
    };
    struct Case {
        AutorunLayout layout;
        bool redirected;
        std::vector<std::string> events;
    } const cases[] = {
        {AutorunLayout::OneView, false, {"32", "worm"}},
        {AutorunLayout::Wow64, true, {"32", "worm", "64", "worm"}},
        {AutorunLayout::OfflineWow6432Node, false, {"64", "worm", "32", "worm"}},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        PlantBothViews(registry);
        registry.RedirectAsWow64(c.redirected);
        Seen seen;
        RepairScope scope;
        scope.autorun = c.layout;
        RepairRegistry(registry, &seen, scope);
        // An exact comparison: an extra event for the honest tray value would fail it as well. The
        // offline layout begins with the 64-bit key, the WOW64 layout with the 32-bit one.
        EXPECT_EQ(seen.events, c.events);
    }
}

TEST(StartingUserPolicy, IsResetLikeTheCurrentUsersAndNoOtherIs) {
    constexpr char kUser[] = "S-1-5-21-1-2-3-1001";
    constexpr char kOther[] = "S-1-5-21-1-2-3-1002";
    MemoryRegistry registry;
    testing::PlantCleanSystem(registry);
    registry.PutDword(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, 1);
    const std::string userKey = std::string(kUser) + "\\" + kPolicyKeyPath;
    const std::string otherKey = std::string(kOther) + "\\" + kPolicyKeyPath;
    // 7 and not 1, to show that the reset does not depend on one particular nonzero value.
    registry.PutDword(kHkeyUsers, userKey, kPolicyValueName, 7);
    // A second user's value that the pass is not told about. It must keep its data, so the reset
    // cannot be a sweep over the users' hives.
    registry.PutString(kHkeyUsers, otherKey, kPolicyValueName, "1");

    struct Seen : RepairObserver {
        std::string sid;
        // Starts at an outcome the test does not expect, so Cleared can come only from the
        // callback.
        PolicyOutcome outcome = PolicyOutcome::NotOpened;
        void StartingUserPolicyChecked(const char* s, PolicyOutcome o,
                                       const PolicyDetail&) override {
            sid = s;
            outcome = o;
        }
    } seen;
    RepairScope scope;
    scope.startingUserSid = kUser;
    RepairRegistry(registry, &seen, scope);

    const auto user = registry.GetValue(kHkeyUsers, userKey, kPolicyValueName);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->type, kRegDword);
    EXPECT_EQ(user->data, std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(registry.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName)->data,
              std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(registry.GetValue(kHkeyUsers, otherKey, kPolicyValueName)->data, StringData("1"));
    EXPECT_EQ(seen.sid, kUser);
    EXPECT_EQ(seen.outcome, PolicyOutcome::Cleared);
}

// The starting user's own classes shadow the machine's for that user: their
// class keys are restored where they exist, and none is created.
TEST(StartingUserClasses, AreRestoredWhereTheyExistAndNeverCreated) {
    constexpr char kUser[] = "S-1-5-21-1-2-3-1001";
    const std::string classes = std::string(kUser) + "_Classes\\";
    MemoryRegistry registry;
    testing::PlantCleanSystem(registry);
    // The rows cover what can be found in the user's classes: the worm's command, the correct one,
    // no key, another command of another type, and the right text stored as binary. The last must
    // still be rewritten, because the type counts as well as the bytes.
    struct Row {
        const char* path;
        bool planted;
        std::uint32_t type;
        const char* text;
        const char* after;  // the text afterwards; null: no such key afterwards
    } const rows[] = {
        {"exefile\\shell\\open\\command", true, kRegSz, testing::kWormCommand, kGenericOpenCommand},
        {"comfile\\shell\\open\\command", true, kRegSz, kGenericOpenCommand, kGenericOpenCommand},
        {"batfile\\shell\\open\\command", false, kRegSz, "", nullptr},
        {"regfile\\shell\\open\\command", true, kRegExpandSz, "notepad \"%1\"",
         kRegistryFileOpenCommand},
        {"scrfile\\shell\\config\\command", true, kRegBinary, kGenericOpenCommand,
         kGenericOpenCommand},
    };
    for (const Row& row : rows) {
        if (row.planted) registry.PutString(kHkeyUsers, classes + row.path, "", row.text, row.type);
    }
    // Not a class key: the machine's own rows have no counterpart there.
    registry.PutString(kHkeyUsers, classes + "Software\\CLASSES\\exefile\\shell\\open\\command", "",
                       testing::kWormCommand);

    struct Seen : RepairObserver {
        std::vector<std::pair<std::ptrdiff_t, RestoreOutcome>> keys;
        void StartingUserClassesKeyChecked(const char* sid, const CommandKeyRepair& row,
                                           RestoreOutcome outcome, const RestoreDetail&) override {
            EXPECT_STREQ(sid, "S-1-5-21-1-2-3-1001");
            // Turns the row into its index in the table. This works only as long as the observer
            // is given a reference into kRepairTable itself; a copy would make the subtraction
            // meaningless.
            keys.emplace_back(&row - kRepairTable.data(), outcome);
        }
    } seen;
    RepairScope scope;
    scope.startingUserSid = kUser;
    RepairRegistry(registry, &seen, scope);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto value = registry.GetValue(kHkeyUsers, classes + row.path, "");
        // No key is expected here, so there is no value to compare. The point is that the pass did
        // not create the key while looking for it.
        if (!row.after) {
            EXPECT_FALSE(registry.HasKey(kHkeyUsers, classes + row.path));
            continue;
        }
        ASSERT_TRUE(value);
        EXPECT_EQ(value->data, StringData(row.after));
        EXPECT_EQ(value->type, kRegSz);
    }
    EXPECT_EQ(
        registry
            .GetValue(kHkeyUsers, classes + "Software\\CLASSES\\exefile\\shell\\open\\command", "")
            ->data,
        StringData(testing::kWormCommand));
    // The observer hears of each class row once and in table order, including those with no key in
    // this hive, which arrive as NotOpened.
    ASSERT_EQ(seen.keys.size(), kClassesRootRows);
    for (std::size_t i = 0; i < seen.keys.size(); ++i)
        EXPECT_EQ(seen.keys[i].first, static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(seen.keys[0].second, RestoreOutcome::Restored);
    EXPECT_EQ(seen.keys[1].second, RestoreOutcome::AlreadyCorrect);
    EXPECT_EQ(seen.keys[2].second, RestoreOutcome::NotOpened);
    EXPECT_EQ(seen.keys[6].second, RestoreOutcome::Restored);  // binary, though the bytes match

    // Without a starting user, that hive is not touched.
    MemoryRegistry alone;
    testing::PlantCleanSystem(alone);
    // The same worm command as in the first row, this time with no SID given. It has to survive,
    // as the default scope does not reach into the users' hives.
    alone.PutString(kHkeyUsers, classes + rows[0].path, "", testing::kWormCommand);
    RepairRegistry(alone);
    EXPECT_EQ(alone.GetValue(kHkeyUsers, classes + rows[0].path, "")->data,
              StringData(testing::kWormCommand));
}

TEST(StartingUserPolicy, AnUnfitSidIsNotUsedAsAPath) {
    char path[64];
    // The SID alone has 10 characters, so a capacity of 10 lacks room even for its terminator. The
    // function refuses instead of handing back a shortened path, which would name some other key.
    EXPECT_FALSE(UserPolicyKeyPath("S-1-5-21-1", path, 10));
    // An empty SID is refused although the buffer has room, since the path would then belong to no
    // user.
    EXPECT_FALSE(UserPolicyKeyPath("", path, sizeof path));
    // One character over the limit.
    const std::string tooLong(kMostSidChars + 1, '1');
    char big[512];
    EXPECT_FALSE(UserPolicyKeyPath(tooLong.c_str(), big, sizeof big));
    ASSERT_TRUE(UserPolicyKeyPath("S-1-5-18", big, sizeof big));
    EXPECT_EQ(std::string(big), std::string("S-1-5-18\\") + kPolicyKeyPath);
}

}  // namespace
}  // namespace klarix
