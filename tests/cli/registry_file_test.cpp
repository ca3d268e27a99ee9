/*
 * Follows a value's backup from captured bytes to the file on disk. The first tests turn single
 * values into registry-file text and compare it exactly. The next ones put BackedUpRegistry
 * between the repair and a MemoryRegistry, with a sink that can refuse entries, and check that a
 * refused entry means no change. The last runs a whole fix with a hook on the registry's calls,
 * which reads the backup at each write or deletion to prove the order: first the old value in the
 * file, then the change.
 */
#include "registry_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "backed_up_registry.h"
#include "cli_fixtures.h"

namespace klarix::cli {

using decorators::BackedUpRegistry;
using decorators::BackupSink;
using decorators::CapturedValue;
using decorators::FormatRegistryEntry;
using decorators::kRegistryFileHeader;
using decorators::RegistryFileWriter;

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// The root and path are fixed because ValueLine expects exactly that key's heading. The data is
// taken as raw bytes, so a string must bring its own terminating NUL.
CapturedValue Value(const char* name, std::uint32_t type, Bytes data) {
    CapturedValue value;
    value.root = kHkeyLocalMachine;
    value.path = "Software\\K";
    value.name = name;
    value.existed = true;
    value.type = type;
    value.data = std::move(data);
    return value;
}

// Checks the blank line and key heading, then returns only what follows them. A value the
// formatter turns down comes back as "(refused)", so refusals fit in the same table as results.
std::string ValueLine(const CapturedValue& value) {
    std::string entry;
    if (!FormatRegistryEntry(value, &entry)) return "(refused)";
    const std::string head = "\r\n[HKEY_LOCAL_MACHINE\\Software\\K]\r\n";
    EXPECT_EQ(entry.substr(0, head.size()), head);
    return entry.substr(head.size());
}

TEST(RegistryFile, EachValueInAFormThatGivesBackItsBytes) {
    // A value that did not exist before the change is saved as "=-", which deletes it on import
    // and so undoes its creation.
    CapturedValue created = Value("new", kRegSz, {});
    created.existed = false;
    // A DWORD is read low byte first: 01 00 00 80 becomes dword:80000001. Five bytes do not fit
    // that form and fall back to hex(4), where the number in brackets is the type in hexadecimal.
    // A name with a line break is refused, since it would split its line in the file.
    struct Case {
        CapturedValue value;
        const char* line;
    } const cases[] = {
        {Value("", kRegSz, StringData("\"%1\" %*")), "@=\"\\\"%1\\\" %*\"\r\n"},
        {Value("a\\b\"c", kRegSz, StringData("x")), "\"a\\\\b\\\"c\"=\"x\"\r\n"},
        // Not plain text, or not ending in exactly one NUL: kept as bytes.
        {Value("esc", kRegSz, StringData("a\x1b")), "\"esc\"=hex(1):61,1b,00\r\n"},
        {Value("hi", kRegSz, StringData("\xe9")), "\"hi\"=hex(1):e9,00\r\n"},
        {Value("unterminated", kRegSz, {'a', 'b'}),
         "; unterminated: stored without a terminating NUL; importing adds one\r\n"
         "\"unterminated\"=hex(1):61,62\r\n"},
        {Value("empty", kRegSz, {}),
         "; empty: stored without a terminating NUL; importing adds one\r\n\"empty\"=\"\"\r\n"},
        {Value("x", kRegExpandSz, StringData("%P%")), "\"x\"=hex(2):25,50,25,00\r\n"},
        {Value("d", kRegDword, {1, 0, 0, 0x80}), "\"d\"=dword:80000001\r\n"},
        {Value("d5", kRegDword, {1, 2, 3, 4, 5}), "\"d5\"=hex(4):01,02,03,04,05\r\n"},
        {Value("b", kRegBinary, {0xde, 0xad}), "\"b\"=hex:de,ad\r\n"},
        {Value("odd", 0x12345, {7}), "\"odd\"=hex(12345):07\r\n"},
        {created, "\"new\"=-\r\n"},
        {Value("line\nbreak", kRegSz, StringData("x")), "(refused)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValueLine(c.value), c.line) << c.value.name;
    }
}

TEST(RegistryFile, LongDataIsContinuedWithinTheLineWidth) {
    // As hex, 100 bytes take 200 digits and 99 commas, far more than one line of 80 characters
    // holds.
    const std::string line = ValueLine(Value("long", kRegBinary, Bytes(100, 0xab)));
    std::istringstream lines(line);
    std::string part;
    int count = 0;
    std::string joined;
    while (std::getline(lines, part)) {
        // The lines end in CR LF and getline removes only the LF; the CR must not count towards
        // the width.
        if (!part.empty() && part.back() == '\r') part.pop_back();
        EXPECT_LE(part.size(), 80u);
        joined += part;
        ++count;
    }
    EXPECT_GT(count, 1);
    // Compares the first backslash with the first one followed by two spaces. Without any
    // backslash both searches would give npos and agree, so the count above is needed as well.
    EXPECT_EQ(joined.find("\\  "), joined.find('\\'));  // continued as "\" then indent
}

// A sink that fails from its n-th entry on.
class FailingSink : public BackupSink {
public:
    // The argument is how many entries are accepted: with 2, the first two are kept and the third
    // is refused.
    explicit FailingSink(int failFrom) : failFrom_(failFrom) {}
    bool Append(const CapturedValue& value) override {
        // A refused entry is not stored, so the size stops growing and every later call is refused
        // too.
        if (kept.size() >= static_cast<std::size_t>(failFrom_)) return false;
        kept.push_back(value);
        return true;
    }
    std::vector<CapturedValue> kept;

private:
    int failFrom_;
};

TEST(BackedUpRegistry, NoChangeIsMadeThatIsNotInTheBackup) {
    MemoryRegistry registry;
    klarix::testing::PlantWormDamage(registry);
    FailingSink sink(2);
    BackedUpRegistry guarded(registry, &sink);
    RepairRegistry(guarded);
    // The policy and the first command key were kept and changed; nothing else.
    ASSERT_EQ(sink.kept.size(), 2u);
    // Fixes the order of the repair: the policy value comes before the first row of the table.
    EXPECT_EQ(sink.kept[0].name, kPolicyValueName);
    EXPECT_EQ(sink.kept[0].data, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(sink.kept[1].path, kRepairTable[0].path);
    EXPECT_EQ(sink.kept[1].data, StringData(klarix::testing::kWormCommand));
    // Counted on the registry beneath the guard, so the refused changes never got that far.
    // Clearing the policy is one of the two writes, not a deletion.
    EXPECT_EQ(registry.CallCount(RegistryOperation::SetValue), 2u);
    EXPECT_EQ(registry.CallCount(RegistryOperation::DeleteValue), 0u);
    EXPECT_GT(guarded.RefusedChanges(), 0);
    EXPECT_TRUE(registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "vorbel"));
    EXPECT_EQ(registry.OpenHandleCount(), 0);
}

TEST(BackedUpRegistry, KeepsEachValueOnceWhateverItsSize) {
    MemoryRegistry registry;
    // With ".exe autorun" and the NUL the value takes 70013 bytes, more than a 64 KiB buffer can
    // hold.
    const std::string huge(70000, 'h');
    registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "big", huge + ".exe autorun");
    // Has room for 100 entries, so it refuses nothing here and a value kept twice would show in
    // the count.
    FailingSink sink(100);
    BackedUpRegistry guarded(registry, &sink);
    PurgeAutorunEntries(guarded);
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].data, StringData(huge + ".exe autorun"));
    EXPECT_TRUE(registry.Values(kHkeyLocalMachine, kAutorunKeyPath).empty());
}

TEST(RegistryFileWriter, FixWritesEveryReplacedValueBeforeItsChange) {
    const std::string path = ::testing::TempDir() + "/klarix-backup-test.reg";
    MemoryRegistry registry;
    testing::PlantPartialDamage(registry);
    // At each change, the backup on disk must already hold the old value.
    std::vector<std::string> missing;
    registry.SetCallHook([&](RegistryOperation operation, std::uint64_t) {
        if (operation != RegistryOperation::SetValue &&
            operation != RegistryOperation::DeleteValue) {
            return;
        }
        // Opened afresh at each change, so it sees only what has really reached the file, not what
        // a writer still holds in memory.
        std::ifstream file(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        if (text.rfind(kRegistryFileHeader, 0) != 0) missing.push_back("header");
        // Keeps the length seen at the previous change. The file must have grown since then, so
        // each change needs a new entry of its own.
        static std::size_t last = 0;
        if (text.size() <= last) missing.push_back("entry");
        last = text.size();
    });
    const auto run = testing::RunOn(registry, {"fix", "--backup", path});
    // Everything in the partial damage can be repaired, including the keys and values that were
    // missing.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(missing.empty());

    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_THAT(text, HasSubstr("[HKEY_CLASSES_ROOT\\exefile\\shell\\open\\command]\r\n"
                                "@=\"C:\\\\WINDOWS\\\\system32\\\\vorbel.exe \\\"%1\\\" %*\"\r\n"));
    // The bytes are "w", ESC, "[2J", ff, "%1" and the NUL. Being neither plain text nor REG_SZ,
    // they are kept as hex(2).
    EXPECT_THAT(text, HasSubstr("[HKEY_CLASSES_ROOT\\batfile\\shell\\open\\command]\r\n"
                                "@=hex(2):77,1b,5b,32,4a,ff,25,31,00\r\n"));
    EXPECT_THAT(text, HasSubstr("\"DisableRegistryTools\"=\"1\"\r\n"));
    // The binary value keeps its 01 and the NUL after it.
    EXPECT_THAT(text, HasSubstr("\"bin\"=hex:79,2e,65,78,65,20,61,75,74,6f,72,75,6e,01,00\r\n"));
}

}  // namespace
}  // namespace klarix::cli
