// Whether the pass behind the Fix command did all it set out to do: what
// the dialog's message after the pass rests on.
#include "pass_completion.h"

#include <gtest/gtest.h>

#include "fix_command.h"
#include "lossy_names.h"
#include "memory_registry.h"
#include "silent_box.h"
#include "worm_damage.h"

namespace klarix {
namespace {

// Not the exefile key, which the quick check works on, so the rows that deny or link this key bear
// on the pass.
constexpr char kCommandRow1[] = "comfile\\shell\\open\\command";

TEST(PassCompletion, WhatThePassHadToLeave) {
    struct Case {
        const char* label;
        void (*plant)(MemoryRegistry&);
        // When true, OnFix works through LossyNames instead of directly on the registry, so a name
        // it enumerates may not find the value again.
        bool lossyNames;  // the enumeration's 8-bit names as Windows gives them
        bool complete;
    } const cases[] = {
        {"the worm's damage, all repaired", [](MemoryRegistry&) {}, false, true},
        {"nothing there at all (keys and values missing are left by design)",
         [](MemoryRegistry& r) {
             // Undoes the planted damage by removing the keys themselves. A key that is absent
             // needs no repair, so the pass still counts as complete.
             for (const CommandKeyRepair& row : kRepairTable) r.RemoveKey(row.root, row.path);
             r.RemoveKey(kHkeyCurrentUser, kPolicyKeyPath);
             r.RemoveKey(kHkeyLocalMachine, kAutorunKeyPath);
         },
         false, true},
        {"command keys without a default value",
         [](MemoryRegistry& r) {
             for (const CommandKeyRepair& row : kRepairTable) r.RemoveValue(row.root, row.path, "");
         },
         false, true},
        {"a command key there but not opened",
         [](MemoryRegistry& r) { r.DenyAccess(kHkeyClassesRoot, kCommandRow1, kKeySetValue); },
         false, false},
        {"a command key's write failed",
         // Write 0 is the quick check's, 1 the policy's, 2 the pass's first command key.
         [](MemoryRegistry& r) { r.FailCall(RegistryOperation::SetValue, 2, kErrorAccessDenied); },
         false, false},
        {"a command key's value not readable",
         [](MemoryRegistry& r) {
             // Calls are counted from 0, so this fails the fourth read of the whole run, not the
             // first.
             r.FailCall(RegistryOperation::QueryValue, 3, kErrorAccessDenied);
         },
         false, false},
        {"the policy key there but not opened",
         [](MemoryRegistry& r) { r.DenyAccess(kHkeyCurrentUser, kPolicyKeyPath, kKeySetValue); },
         false, false},
        {"the policy value not written",
         [](MemoryRegistry& r) { r.FailCall(RegistryOperation::SetValue, 1, kErrorAccessDenied); },
         false, false},
        {"the policy value longer than the pass reads",
         [](MemoryRegistry& r) {
             // Eight bytes where a dword has four. The first four alone would read as 1, but the
             // value as a whole is not one the pass can take in, so it is left and counts against
             // completion.
             r.PutValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, kRegBinary,
                        {1, 0, 0, 0, 0, 0, 0, 0});
         },
         false, false},
        {"the Run key there but not opened",
         [](MemoryRegistry& r) { r.DenyAccess(kHkeyLocalMachine, kAutorunKeyPath, kKeySetValue); },
         false, false},
        {"a marked Run value not deleted",
         [](MemoryRegistry& r) {
             r.FailCall(RegistryOperation::DeleteValue, 0, kErrorAccessDenied);
         },
         false, false},
        {"a marked Run value its 8-bit name does not address",
         [](MemoryRegistry& r) {
             // The data carries the worm's mark, but deleting by the enumerated name misses the
             // value. It stays in the Run key, hence the expected false.
             r.PutString(kHkeyLocalMachine, kAutorunKeyPath, std::string("vorbel") + '\x7F',
                         testing::kWormAutorun);
         },
         true, false},
        {"an unmarked Run value with such a name is no concern",
         [](MemoryRegistry& r) {
             // Same kind of name, honest data: nothing had to be deleted, so the unusable name
             // costs nothing. Together with the row before, this shows that the mark decides, not
             // the name.
             r.PutString(kHkeyLocalMachine, kAutorunKeyPath, std::string("tray") + '\x7F',
                         testing::kHonestAutorun);
         },
         true, true},
        {"a command key that is a registry link",
         [](MemoryRegistry& r) { r.MakeLink(kHkeyClassesRoot, kCommandRow1); }, false, false},
        {"a key on the way to a command key that is a registry link",
         [](MemoryRegistry& r) {
             // The link sits two levels above the command key. The open stops there, and that must
             // count as something left undone, unlike a key that is merely missing.
             r.MakeLink(kHkeyLocalMachine, "Software\\Classes\\comfile\\shell");
         },
         false, false},
        {"the policy key a registry link",
         [](MemoryRegistry& r) { r.MakeLink(kHkeyCurrentUser, kPolicyKeyPath); }, false, false},
        {"the Run key a registry link",
         [](MemoryRegistry& r) { r.MakeLink(kHkeyLocalMachine, kAutorunKeyPath); }, false, false},
        {"the walk over the Run key failed before its end",
         [](MemoryRegistry& r) { r.FailCall(RegistryOperation::EnumValue, 0, kErrorBadDb); }, false,
         false},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        testing::PlantWormDamage(registry);
        // Applied on top of the full damage, so a row describes just its difference from a
        // registry the pass can repair completely.
        c.plant(registry);
        testing::LossyNames lossy(registry);
        // The two pointer types have no common type of their own; casting one to the base class
        // lets the conditional expression convert the other.
        RegistryAccess* access = c.lossyNames ? static_cast<RegistryAccess*>(&lossy) : &registry;
        testing::SilentBox box;
        PassCompletion pass;
        // The completion object is passed in as the listener to the pass and is new for each row,
        // so a failure in one row cannot colour the next.
        OnFix(*access, box, &pass);
        EXPECT_EQ(pass.Complete(), c.complete) << c.label;
    }
}

// The starting user's own class keys: one that is not there is no failure,
// one the pass could not repair is.
TEST(PassCompletion, TheStartingUsersClasses) {
    constexpr char kUser[] = "S-1-5-21-7-7-7-1001";
    // Windows keeps a user's own classes in a separate hive below HKEY_USERS, named after the SID
    // with _Classes added.
    const std::string key = std::string(kUser) + "_Classes\\exefile\\shell\\open\\command";
    struct Case {
        const char* label;
        void (*plant)(MemoryRegistry&, const std::string&);
        bool complete;
    } const cases[] = {
        {"none of the keys there", [](MemoryRegistry&, const std::string&) {}, true},
        {"the worm's command there, restored",
         [](MemoryRegistry& r, const std::string& k) {
             r.PutString(kHkeyUsers, k, "", testing::kWormCommand);
         },
         true},
        {"there but not opened",
         [](MemoryRegistry& r, const std::string& k) { r.DenyAccess(kHkeyUsers, k, kKeySetValue); },
         false},
        {"a registry link",
         [](MemoryRegistry& r, const std::string& k) { r.MakeLink(kHkeyUsers, k); }, false},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        testing::PlantWormDamage(registry);
        // Present in each row, so the first row tests missing command keys inside an existing
        // hive, not a missing hive.
        registry.CreateKey(kHkeyUsers, std::string(kUser) + "_Classes");
        c.plant(registry, key);
        RepairScope scope;
        // Without a starting user in the scope the pass leaves this hive alone, and the failing
        // rows would wrongly come out complete.
        scope.startingUserSid = kUser;
        testing::SilentBox box;
        PassCompletion pass;
        OnFix(registry, box, &pass, scope);
        EXPECT_EQ(pass.Complete(), c.complete) << c.label;
    }
}

// The quick check's own failure is not the pass's: the pass writes the key
// again, and only what the pass leaves counts.
TEST(PassCompletion, TheQuickChecksFailedWriteRepairedByThePass) {
    MemoryRegistry registry;
    testing::PlantWormDamage(registry);
    // Fails one write only. The pass writes the same key in a later call, which goes through.
    registry.FailCall(RegistryOperation::SetValue, 0, kErrorAccessDenied);
    testing::SilentBox box;
    PassCompletion pass;
    // The return value is the quick check's outcome and stays WriteFailed although the pass then
    // repairs the key; the two results have to be read separately.
    EXPECT_EQ(OnFix(registry, box, &pass), RestoreOutcome::WriteFailed);
    EXPECT_TRUE(pass.Complete());
}

}  // namespace
}  // namespace klarix
