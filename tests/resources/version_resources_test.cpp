// The version record, read back the way Windows shows it (file properties),
// and walked raw so that no field goes missing and none is added.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource_module.h"

namespace klarix::testing {
namespace {

struct ExpectedString {
    const char* name;
    const char* value;
};

// The order matters: the raw walk compares entry i with the record's i-th string, while the lookup
// through the Windows API goes by name alone. A string added to the record needs its entry at the
// same position here.
const ExpectedString kStrings[] = {
    {"CompanyName", "Arvane Software Ltd."},
    {"FileDescription", "Vorbel Klarix Application"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "VorbelKlarix"},
    {"LegalCopyright", "Copyright 2026 Arvane Software Ltd."},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "VorbelKlarix.exe"},
    {"ProductName", "Vorbel Klarix Application - Arvane Antivirus"},
    {"ProductVersion", "1, 0, 0, 1"},
};

class VersionRecord : public ::testing::Test {
protected:
    // The version API opens the file by its path, apart from the module handle. A failed assertion
    // here keeps the test body from running, so the tests can rely on a filled block_.
    void SetUp() override {
        const std::string& path = ModuleUnderTest().Path();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << path << ": no version record, error " << GetLastError();
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block_.data()));
    }
    // The value at a VerQueryValue path, with its length in characters or
    // bytes as the API gives it.
    bool Query(const std::string& path, void** value, UINT* length) {
        return VerQueryValueA(block_.data(), path.c_str(), value, length) != 0;
    }
    // Query hands out pointers into this buffer, so it must not be resized while a value is in
    // use.
    std::vector<std::uint8_t> block_;
};

TEST_F(VersionRecord, FixedInfoMatchesItsTable) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query("\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00000001u);  // .0.1
    // Each doubleword packs two 16-bit parts, high half first, so 0x00010000 and 0x00000001
    // together read 1, 0, 0, 1, as in the version strings.
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, 4u);
    EXPECT_EQ(fixed.dwFileType, 1u);
    EXPECT_EQ(fixed.dwFileSubtype, 0u);
    EXPECT_EQ(fixed.dwFileDateMS, 0u);
    EXPECT_EQ(fixed.dwFileDateLS, 0u);
}

TEST_F(VersionRecord, OneTranslationUsEnglishUnicode) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query("\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    // Language first, then code page: 0x0409 and 1200, which is 0x04B0, make up the table name
    // 040904B0 that the string queries use.
    WORD pair[2];
    std::memcpy(pair, value, sizeof pair);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 1200);
}

TEST_F(VersionRecord, EveryStringAsWindowsShowsIt) {
    for (const ExpectedString& want : kStrings) {
        SCOPED_TRACE(want.name);
        void* value = nullptr;
        UINT length = 0;
        // A missing string ends the test here, so the names after it go unchecked in that run.
        ASSERT_TRUE(
            Query(std::string("\\StringFileInfo\\040904B0\\") + want.name, &value, &length));
        // An empty value may come back with no text at all.
        const std::string got = length == 0 ? std::string() : static_cast<const char*>(value);
        EXPECT_EQ(got, want.value);
    }
}

// One node of the raw record: wLength, wValueLength, wType, key, value,
// children, each part starting on a DWORD boundary.
struct Node {
    std::string key;
    std::u16string text;  // for string values
    std::vector<Node> children;
};

// Reads one node and, by recursion, its children. Offsets count from the node's own start, and a
// child is given only the bytes left in its parent, so a length that overruns fails the whole
// parse. On success used receives the node's length without the padding that follows it; on
// failure node may be partly filled.
bool ParseNode(const std::uint8_t* data, std::size_t size, Node* node, std::size_t* used) {
    auto word_at = [&](std::size_t at) {
        return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
    };
    if (size < 6) return false;
    const std::size_t length = word_at(0), value_length = word_at(2), type = word_at(4);
    if (length < 6 || length > size) return false;
    std::size_t at = 6;
    std::u16string key;
    for (; at + 1 < length && word_at(at) != 0; at += 2) key += char16_t(word_at(at));
    node->key = Narrow(key.data(), key.size());
    // Steps over the key's terminator and rounds up to a multiple of four: the 15 characters of
    // VS_VERSION_INFO end at 6 + 30 = 36, which puts the value at 40.
    at = (at + 2 + 3) & ~std::size_t{3};
    // Text values are counted in 16-bit characters, others in bytes: "1, 0, 0, 1" with its
    // terminator counts 11, so it takes 22 bytes.
    const std::size_t value_bytes = type == 1 ? value_length * 2 : value_length;
    // With no value, rounding may already have passed the end, say to 40 in a node of 38 bytes,
    // and that is no error.
    if (at + value_bytes > length && value_bytes != 0) return false;
    if (type == 1) {
        for (std::size_t i = 0; i + 1 < value_bytes && word_at(at + i) != 0; i += 2) {
            node->text += char16_t(word_at(at + i));
        }
    }
    at = (at + value_bytes + 3) & ~std::size_t{3};
    while (at < length) {
        Node child;
        std::size_t child_used = 0;
        if (!ParseNode(data + at, length - at, &child, &child_used)) return false;
        node->children.push_back(child);
        // A parsed child is at least 6 bytes long, so the loop always advances.
        at = (at + child_used + 3) & ~std::size_t{3};
    }
    *used = length;
    return true;
}

TEST(VersionRecordRaw, HoldsExactlyTheTablesStringsInOneBlock) {
    const auto bytes = ModuleUnderTest().Find(reinterpret_cast<ULONG_PTR>(RT_VERSION), 1);
    ASSERT_TRUE(bytes) << "no US English version record";
    Node root;
    std::size_t used = 0;
    ASSERT_TRUE(ParseNode(bytes->data(), bytes->size(), &root, &used));
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    ASSERT_EQ(root.children.size(), 2u);
    const Node& strings = root.children[0];
    EXPECT_EQ(strings.key, "StringFileInfo");
    EXPECT_EQ(root.children[1].key, "VarFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    const Node& table = strings.children[0];
    EXPECT_EQ(table.key, "040904B0");
    // Equal counts make the indexing below valid and, with the comparison in order, rule out extra
    // strings.
    ASSERT_EQ(table.children.size(), std::size(kStrings));
    for (std::size_t i = 0; i < std::size(kStrings); ++i) {
        EXPECT_EQ(table.children[i].key, kStrings[i].name);
        EXPECT_EQ(Narrow(table.children[i].text.data(), table.children[i].text.size()),
                  kStrings[i].value)
            << kStrings[i].name;
    }
}

}  // namespace
}  // namespace klarix::testing
