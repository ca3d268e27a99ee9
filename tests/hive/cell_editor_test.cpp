// The cell editor on a small hive whose layout is known cell by cell: where
// freed space goes, where new cells come from, what an edit stamps, and
// that a structure not as Windows writes it is refused with nothing changed.
#include "cell_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <hivex.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "empty_hive.h"
#include "hive_fixture.h"
#include "hive_image.h"
#include "independent_readers.h"

namespace klarix::testing {
namespace {

using hive::CellEditor;
using hive::HiveImage;
using Edit = CellEditor::ValueEdit;

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A root with three values of 100 bytes each, side by side in one bin.
struct SmallHive {
    ScratchDir dir;
    std::string path = dir.File("hive");
    std::vector<std::uint8_t> original;
    std::uint64_t root = 0;
    std::vector<std::uint64_t> values;  // the value records, as hivex hands them out

    SmallHive() {
        hive::EmptyHiveOptions options;
        for (const char* name : {"A", "B", "C"}) {
            options.rootValues.push_back({name, kRegBinary, std::vector<std::uint8_t>(100, 0x5A)});
        }
        std::string error;
        EXPECT_TRUE(hive::WriteEmptyHive(path, options, &error)) << error;
        original = FileBytes(path);
        hive_h* h = hivex_open(path.c_str(), 0);
        root = hivex_root(h);
        hive_value_h* list = hivex_node_values(h, root);
        for (hive_value_h* v = list; *v; ++v) values.push_back(*v);
        std::free(list);
        hivex_close(h);
    }

    // The edited image, written out and read back whole.
    std::vector<std::uint8_t> Edited(const std::vector<Edit>& edits, bool* ok) {
        HiveImage image(original);
        CellEditor editor(image, 5, 133000000000000000ull);
        std::string error;
        *ok = editor.EditKey(root, edits, &error) && editor.Finish(&error);
        const std::string out = dir.File("out");
        const int w = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_TRUE(image.WriteTo(w, &error)) << error;
        ::close(w);
        return FileBytes(out);
    }
};

Edit Delete(std::uint64_t vk) {
    Edit e;
    e.kind = Edit::Kind::Delete;
    e.vk = vk;
    return e;
}

Edit Add(const char16_t* name, std::size_t size) {
    Edit e;
    e.kind = Edit::Kind::Add;
    e.name = name;
    e.type = kRegBinary;
    e.data.assign(size, 0x11);
    return e;
}

// What libregf and hivex see changed in the last image Edited wrote: the
// root's values named, and nothing else.
void ExpectRootValuesChanged(const SmallHive& hive, const std::set<std::string>& names) {
    const ReadBack readBack = CompareIndependently(hive.path, hive.dir.File("out"));
    EXPECT_TRUE(readBack.faults.empty() && readBack.changedKeys.empty()) << Describe(readBack);
    std::set<std::pair<std::string, std::string>> expected;
    for (const std::string& name : names) expected.insert({"", name});
    EXPECT_EQ(readBack.changedValues, expected) << Describe(readBack);
}

TEST(CellEditor, FreedCellsAreMergedAndReusedBeforeTheHiveGrows) {
    SmallHive hive;
    ASSERT_EQ(hive.values.size(), 3u);
    const std::uint64_t b = hive.values[1];
    bool ok = false;
    // B's record and its data cell (the two cells after it) become one free
    // cell, and a value of the same shape added afterwards takes it again.
    const auto deleted = hive.Edited({Delete(b)}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(deleted.size(), hive.original.size());
    EXPECT_GT(static_cast<std::int32_t>(U32(deleted, b)), 0) << "B's record is not free";
    ExpectRootValuesChanged(hive, {"B"});
    const auto readded = hive.Edited({Delete(b), Add(u"D", 100)}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(readded.size(), hive.original.size());
    ExpectRootValuesChanged(hive, {"B", "D"});

    // Data larger than any free space: one new bin at the end, just as large
    // as it needs, counted in the base block.
    const auto grown = hive.Edited({Add(u"Big", 9000)}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(grown.size(), hive.original.size() + 12288);
    EXPECT_EQ(std::memcmp(grown.data() + hive.original.size(), "hbin", 4), 0);
    EXPECT_EQ(U32(grown, 0x28) + 4096, grown.size());
    ExpectRootValuesChanged(hive, {"Big"});
    hive_h* h = hivex_open(hive.dir.File("out").c_str(), 0);
    ASSERT_NE(h, nullptr) << "hivex cannot open the grown hive";
    EXPECT_EQ(hivex_node_nr_values(h, hivex_root(h)), 4u);
    hivex_close(h);
}

TEST(CellEditor, AnEditStampsItsKeyAndTheBaseBlock) {
    SmallHive hive;
    Edit replace;
    replace.vk = hive.values[0];
    replace.type = kRegDword;
    replace.data = {0, 0, 0, 0};
    bool ok = false;
    const auto edited = hive.Edited({replace}, &ok);
    ASSERT_TRUE(ok);
    // Sequence numbers one on and equal; the time, the checksum.
    EXPECT_EQ(U32(edited, 4), U32(hive.original, 4) + 1);
    EXPECT_EQ(U32(edited, 8), U32(edited, 4));
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 0x1FC; i += 4) sum ^= U32(edited, i);
    EXPECT_EQ(U32(edited, 0x1FC), sum);
    std::uint64_t keyTime = 0;
    std::memcpy(&keyTime, edited.data() + hive.root + 4 + 4, 8);
    EXPECT_EQ(keyTime, 133000000000000000ull);
    // Four bytes now live in the value record; the old data cell is free.
    EXPECT_EQ(U32(edited, hive.values[0] + 4 + 4), 0x80000004u);
    // The other values' records and data are untouched.
    for (std::size_t i = 1; i < 3; ++i) {
        const std::uint64_t vk = hive.values[i];
        EXPECT_EQ(std::memcmp(edited.data() + vk, hive.original.data() + vk, 0x20), 0);
        const std::uint64_t data = 4096 + U32(hive.original, vk + 4 + 8);
        EXPECT_EQ(std::memcmp(edited.data() + data, hive.original.data() + data, 104), 0);
    }
}

TEST(CellEditor, DamagedStructuresAreRefusedWithNothingChanged) {
    struct Case {
        const char* label;
        std::size_t offsetFromKey;  // a field of the root's record, or of its first value
        bool inValue;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"value count beyond the list", 0x24, false, 1000},
        {"value list pointing outside", 0x28, false, 0x7FFFFFF0},
        {"value record not a vk", 0, true, 0x41414141},
        {"value name longer than its cell", 0x00, true, 0xFFF06B76},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SmallHive hive;
        std::vector<std::uint8_t> bytes = hive.original;
        const std::uint64_t at = (c.inValue ? hive.values[0] : hive.root) + 4 + c.offsetFromKey;
        std::memcpy(bytes.data() + at, &c.value, 4);
        HiveImage image(bytes);
        CellEditor editor(image, 5, 1);
        std::string error;
        EXPECT_FALSE(editor.EditKey(hive.root, {Delete(hive.values[0])}, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(image.Changed());
    }
}

// A pointer into the middle of a cell, at bytes that look like an allocated
// cell's size: only cell starts the walk over the bins found are cells, so
// deleting the value frees nothing of its neighbour's data.
TEST(CellEditor, OnlyCellStartsFoundByTheWalkAreCells) {
    SmallHive hive;
    std::vector<std::uint8_t> bytes = hive.original;
    const std::uint64_t a = hive.values[0], c = hive.values[2];
    const std::uint64_t inside = 4096 + U32(bytes, c + 4 + 8) + 8;
    const std::uint32_t looksAllocated = 0xFFFFFFF0;  // -16
    std::memcpy(bytes.data() + inside, &looksAllocated, 4);
    const std::uint32_t pointer = static_cast<std::uint32_t>(inside - 4096), size = 8;
    std::memcpy(bytes.data() + a + 4 + 8, &pointer, 4);
    std::memcpy(bytes.data() + a + 4 + 4, &size, 4);
    HiveImage image(bytes);
    CellEditor editor(image, 5, 1);
    std::string error;
    EXPECT_FALSE(editor.EditKey(hive.root, {Delete(a)}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(image.Changed());
}

// A write that fails latches in the image: it is never written out.
TEST(CellEditor, AFailedWriteIsLatchedAndRefusedByWriteTo) {
    SmallHive hive;
    HiveImage image(hive.original);
    EXPECT_FALSE(image.PutU32(image.Size() - 2, 1));
    EXPECT_TRUE(image.PutU32(0x10, 1));  // later writes do not clear it
    EXPECT_TRUE(image.Failed());
    const std::string out = hive.dir.File("out");
    const int w = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string error;
    EXPECT_FALSE(image.WriteTo(w, &error));
    ::close(w);
    EXPECT_NE(error.find("nothing is written"), std::string::npos) << error;
    EXPECT_TRUE(FileBytes(out).empty());
}

}  // namespace
}  // namespace klarix::testing
