// Which SID an elevated instance believes: the rule for the one argument it
// takes, and for klarix's --user.
#include "starting_user.h"

#include <gtest/gtest.h>

#include <string>

#include "memory_registry.h"
#include "repair_pass.h"

namespace klarix {
namespace {

// Pins down two rules as tables of cases: which strings count as a well-formed SID, and what
// verdict a SID gets when judged against the caller's own SID and the keys under HKEY_USERS. The
// first table is pure text; the second runs over an in-memory registry seeded once and shared by
// its cases, so the handle and call counts at the end cover them together.
TEST(StartingUser, WellFormedSids) {
    struct Case {
        // A std::string because one case is built by concatenation; it cannot hold a null pointer,
        // so null is checked after the loop.
        std::string text;
        bool wellFormed;
    } const cases[] = {
        {"S-1-5-21-3623811015-3361044348-30300820-1013", true},
        {"S-1-5-18", true},
        {"S-1-0-0", true},
        {"S-1-281474976710655-1", true},  // the largest authority
        {"S-1-5-21-4294967295", true},    // the largest sub-authority
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", true},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false},  // 16 sub-authorities
        {"S-1-281474976710656-1", false},
        {"S-1-5-21-4294967296", false},
        {"S-1-5", false},  // no sub-authority
        {"S-1-5-", false},
        {"S-1-5--1", false},
        {"S-2-5-18", false},  // revision 1 only
        {"s-1-5-18", false},
        {"S-1-5-18 ", false},
        {" S-1-5-18", false},
        {"S-1-5-018", false},  // a leading zero
        {"S-1-5-+18", false},
        {"S-1-5-18\\Software", false},
        {"S-1-5-21-1-2-3-1001_Classes", false},
        {"S-1-5-1a", false},
        {"", false},
        {"..\\..", false},
        {"S-1-5-21-" + std::string(200, '1'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWellFormedSid(c.text.c_str()), c.wellFormed) << c.text;
    }
    EXPECT_FALSE(IsWellFormedSid(nullptr));
}

TEST(StartingUser, OnlyAnotherUsersLoadedHiveIsAccepted) {
    constexpr char kOwn[] = "S-1-5-21-1-2-3-500";
    constexpr char kOther[] = "S-1-5-21-1-2-3-1001";
    MemoryRegistry registry;
    registry.CreateKey(kHkeyUsers, kOwn);
    registry.CreateKey(kHkeyUsers, kOther);
    // This key exists, so the Malformed verdict for its name must come from the name's form: a
    // missing key would give NotLoaded, as the SID ending in 1002 does.
    registry.CreateKey(kHkeyUsers, "S-1-5-21-1-2-3-1001_Classes");
    struct Case {
        const char* sid;
        // May be null: another user's loaded SID is then still accepted.
        const char* own;
        StartingUser verdict;
    } const cases[] = {
        {kOwn, kOwn, StartingUser::Own},
        {kOther, kOwn, StartingUser::Accepted},
        {kOther, nullptr, StartingUser::Accepted},
        {"S-1-5-21-1-2-3-1002", kOwn, StartingUser::NotLoaded},
        {"S-1-5-21-1-2-3-1001_Classes", kOwn, StartingUser::Malformed},
        {"S-1-5-21-1-2-3-1001\\Software", kOwn, StartingUser::Malformed},
        {"", kOwn, StartingUser::Malformed},
        {nullptr, kOwn, StartingUser::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid ? c.sid : "(null)");
        EXPECT_EQ(JudgeStartingUser(registry, c.sid, c.own), c.verdict);
    }
    // Counted after the last case, so a key left open under any verdict shows here, though not
    // which case left it.
    EXPECT_EQ(registry.OpenHandleCount(), 0);
    // Judging reads nothing and writes nothing.
    EXPECT_EQ(registry.CallCount(RegistryOperation::SetValue) +
                  registry.CallCount(RegistryOperation::QueryValue),
              0u);
}

}  // namespace
}  // namespace klarix
