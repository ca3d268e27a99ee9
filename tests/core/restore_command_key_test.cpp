/*
 * Checks how a single command key is restored: open, read, compare, write only when the value is
 * wrong, close. Each case starts from a fresh in-memory registry with one stored value, calls
 * RestoreCommandKey and compares the outcome with the bytes, type and call counts left behind. A
 * missing key or value is never created, and a failed step ends the work without leaking a handle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_key_repair.h"
#include "memory_registry.h"

namespace klarix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds no terminator, which makes it possible to state stored sizes to the byte; StringData adds
// one.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

constexpr RegKey kRoot = kHkeyClassesRoot;
constexpr char kPath[] = "exefile\\shell\\open\\command";
// What a restore writes: the command and its terminator, counted in the size
// (8 and 17 bytes), spelled out rather than built the way the repair builds it.
const Bytes kGenericWritten = Text(std::string("\"%1\" %*\0", 8));
// The explicit length keeps the NUL, which a string built from the literal alone would drop: 11
// characters of program name, a space and 4 of argument make 16, plus the terminator 17.
const Bytes kRegistryFileWritten = Text(std::string("regedit.exe \"%1\"\0", 17));

// The value counts as correct when its type is REG_SZ or REG_EXPAND_SZ and its text up to the
// first NUL, or to the end of the data, equals the command. Thus 7 unterminated bytes pass and so
// do 12 with junk after the NUL, while one trailing space fails. Around the read capacity of 75
// bytes, 74 characters with terminator and 75 without just fit, and 75 with terminator make 76 and
// do not. Too long is proof enough of a wrong command, so such values are replaced too.
TEST(RestoreCommandKey, StoredValues) {
    struct Case {
        const char* label;
        std::uint32_t type;
        Bytes stored;
        RestoreOutcome outcome;
        bool written;  // whether the value now holds the generic command as REG_SZ
    } const cases[] = {
        {"exact text", kRegSz, StringData("\"%1\" %*"), RestoreOutcome::AlreadyCorrect, false},
        {"exact text as an expandable string", kRegExpandSz, StringData("\"%1\" %*"),
         RestoreOutcome::AlreadyCorrect, false},
        {"exact text, unterminated", kRegSz, Text("\"%1\" %*"), RestoreOutcome::AlreadyCorrect,
         false},
        {"exact text, then a NUL and more", kRegSz, Text(std::string("\"%1\" %*\0junk", 12)),
         RestoreOutcome::AlreadyCorrect, false},
        {"trailing space", kRegSz, StringData("\"%1\" %* "), RestoreOutcome::Restored, true},
        {"the worm's command", kRegSz, StringData("C:\\vorbel.exe \"%1\" %*"),
         RestoreOutcome::Restored, true},
        {"a prefix of the command", kRegSz, StringData("\"%1\""), RestoreOutcome::Restored, true},
        {"the command with a prefix", kRegSz, StringData("x\"%1\" %*"), RestoreOutcome::Restored,
         true},
        {"empty", kRegSz, Bytes{}, RestoreOutcome::Restored, true},
        {"dword", kRegDword, Bytes{1, 0, 0, 0}, RestoreOutcome::Restored, true},
        // The shell reads a command only as a string: the right bytes under
        // any other type leave it broken, and are rewritten as REG_SZ.
        {"exact text as binary", kRegBinary, StringData("\"%1\" %*"), RestoreOutcome::Restored,
         true},
        {"exact text as REG_NONE", kRegNone, StringData("\"%1\" %*"), RestoreOutcome::Restored,
         true},
        {"exact text as a multi-string", kRegMultiSz, Text(std::string("\"%1\" %*\0\0", 9)),
         RestoreOutcome::Restored, true},
        {"exact text under a type with no name", 0x40, StringData("\"%1\" %*"),
         RestoreOutcome::Restored, true},
        {"74 characters are read and compared", kRegSz, StringData(std::string(74, 'x')),
         RestoreOutcome::Restored, true},
        {"74 characters, unterminated", kRegSz, Text(std::string(74, 'x')),
         RestoreOutcome::Restored, true},
        {"75 characters, unterminated, fill the capacity", kRegSz, Text(std::string(75, 'x')),
         RestoreOutcome::Restored, true},
        {"75 characters do not fit and are replaced", kRegSz, StringData(std::string(75, 'x')),
         RestoreOutcome::Restored, true},
        {"far longer", kRegSz, StringData(std::string(5000, 'x')), RestoreOutcome::Restored, true},
        {"the expected text padded past the capacity", kRegSz,
         StringData("\"%1\" %*" + std::string(100, ' ')), RestoreOutcome::Restored, true},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        registry.PutValue(kRoot, kPath, "", c.type, c.stored);
        EXPECT_EQ(RestoreCommandKey(registry, kRoot, kPath, kGenericOpenCommand), c.outcome)
            << c.label;
        const auto value = registry.GetValue(kRoot, kPath, "");
        ASSERT_TRUE(value) << c.label;
        // A written value must have the new type as well as the new bytes, in a single write. An
        // accepted one keeps even its unusual form, such as REG_EXPAND_SZ or the missing
        // terminator.
        if (c.written) {
            EXPECT_EQ(value->type, kRegSz) << c.label;
            EXPECT_EQ(value->data, kGenericWritten) << c.label;
            EXPECT_EQ(registry.CallCount(RegistryOperation::SetValue), 1u) << c.label;
        } else {
            EXPECT_EQ(value->type, c.type) << c.label;
            EXPECT_EQ(value->data, c.stored) << c.label;
            EXPECT_EQ(registry.CallCount(RegistryOperation::SetValue), 0u) << c.label;
        }
        EXPECT_EQ(registry.OpenHandleCount(), 0) << c.label;
    }
}

// NotOpened and NotRead keep the two kinds of absence apart, and in neither case may the restore
// add what was not there.
TEST(RestoreCommandKey, MissingKeyOrValueIsNeverCreated) {
    MemoryRegistry noKey;
    EXPECT_EQ(RestoreCommandKey(noKey, kRoot, kPath, kGenericOpenCommand),
              RestoreOutcome::NotOpened);
    EXPECT_FALSE(noKey.HasKey(kRoot, kPath));

    MemoryRegistry noValue;
    // The right command under another name must not be taken for the key's command.
    noValue.PutString(kRoot, kPath, "other", "\"%1\" %*");
    EXPECT_EQ(RestoreCommandKey(noValue, kRoot, kPath, kGenericOpenCommand),
              RestoreOutcome::NotRead);
    EXPECT_FALSE(noValue.GetValue(kRoot, kPath, ""));
    EXPECT_EQ(noValue.CallCount(RegistryOperation::SetValue), 0u);
    EXPECT_EQ(noValue.OpenHandleCount(), 0);
}

// Pins down the rights asked for and the size of the read buffer, which the outcomes alone would
// not show.
TEST(RestoreCommandKey, OpensWithAllAccessAndReadsWithCapacity75) {
    MemoryRegistry registry;
    registry.PutString(kRoot, kPath, "", "x");
    registry.DenyAccess(kRoot, kPath, kKeyCreateLink);  // a right only all access asks for
    EXPECT_EQ(RestoreCommandKey(registry, kRoot, kPath, kGenericOpenCommand),
              RestoreOutcome::NotOpened);

    // 75 bytes stored fit; the read that fails with more data is for 76.
    MemoryRegistry fits;
    // 74 characters and the terminator make 75 bytes, the largest value that is still read.
    fits.PutString(kRoot, kPath, "", std::string(74, 'y'));
    RestoreDetail detail;
    RestoreCommandKey(fits, kRoot, kPath, kGenericOpenCommand, &detail);
    EXPECT_EQ(detail.readStatus, kErrorSuccess);
    // Planted anew because the call above has replaced the value with the command. One more
    // character makes 76 bytes, and the reported size is what the value needs, not the capacity.
    fits.PutString(kRoot, kPath, "", std::string(75, 'y'));
    RestoreCommandKey(fits, kRoot, kPath, kGenericOpenCommand, &detail);
    EXPECT_EQ(detail.readStatus, kErrorMoreData);
    EXPECT_EQ(detail.size, 76u);
}

// Each operation is made to fail in turn on a value that needs restoring. A failed close still
// gives Restored, because the write was done by then.
TEST(RestoreCommandKey, FailuresEndTheWorkOnTheKeyAndCloseIt) {
    struct Case {
        const char* label;
        RegistryOperation failing;
        RestoreOutcome outcome;
    } const cases[] = {
        {"open", RegistryOperation::OpenKey, RestoreOutcome::NotOpened},
        {"read", RegistryOperation::QueryValue, RestoreOutcome::NotRead},
        {"write", RegistryOperation::SetValue, RestoreOutcome::WriteFailed},
        {"close", RegistryOperation::CloseKey, RestoreOutcome::Restored},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        registry.PutString(kRoot, kPath, "", "C:\\worm.exe");
        // Index 0 is enough, as the restore makes each of these calls once at most.
        registry.FailCall(c.failing, 0, kErrorAccessDenied);
        EXPECT_EQ(RestoreCommandKey(registry, kRoot, kPath, kGenericOpenCommand), c.outcome)
            << c.label;
        EXPECT_EQ(registry.OpenHandleCount(), 0) << c.label;
        // A failed open yields no handle, so closing afterwards would pass on something that was
        // never opened.
        if (c.failing == RegistryOperation::OpenKey) {
            EXPECT_EQ(registry.CallCount(RegistryOperation::CloseKey), 0u)
                << "no call with the handle of a failed open";
        }
    }
}

// "REGEDIT.EXE" differs from the expected text only in letter case and is still rewritten. The
// generic command, right for program files, counts as wrong here: the comparison uses the command
// passed in, not any known good one.
TEST(RestoreCommandKey, RegistryFileCommandComparesCaseSensitivelyAndIsWrittenWhole) {
    constexpr char kRegPath[] = "regfile\\shell\\open\\command";
    struct Case {
        const char* stored;
        RestoreOutcome outcome;
    } const cases[] = {
        {"regedit.exe \"%1\"", RestoreOutcome::AlreadyCorrect},
        {"REGEDIT.EXE \"%1\"", RestoreOutcome::Restored},
        {"Regedit.exe \"%1\"", RestoreOutcome::Restored},
        {"\"%1\" %*", RestoreOutcome::Restored},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        registry.PutString(kRoot, kRegPath, "", c.stored);
        EXPECT_EQ(RestoreCommandKey(registry, kRoot, kRegPath, kRegistryFileOpenCommand), c.outcome)
            << c.stored;
        const auto value = registry.GetValue(kRoot, kRegPath, "");
        ASSERT_TRUE(value) << c.stored;
        EXPECT_EQ(value->type, kRegSz) << c.stored;
        // A restored value must equal all 17 written bytes; a correct one must still be what was
        // planted.
        EXPECT_EQ(value->data, c.outcome == RestoreOutcome::Restored ? kRegistryFileWritten
                                                                     : StringData(c.stored))
            << c.stored;
    }
}

}  // namespace
}  // namespace klarix
