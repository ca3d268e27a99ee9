// The whole-hive structure check on a small hive whose cells are known one by
// one: each hostile layout (a cell with two owners, a free cell still in use,
// overlapping cells, counts and sizes that lie, a bad checksum) is named, and
// a hive that shows one is refused for repair with the file unchanged.
#include "hive_structure.h"

#include <gtest/gtest.h>
#include <hivex.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "empty_hive.h"
#include "hive_file.h"
#include "hive_fixture.h"
#include "log_writer.h"
#include "regf_layout.h"

namespace klarix::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hive::kFirstBin;

void Put16(Bytes& b, std::uint64_t at, std::uint16_t v) {
    std::memcpy(b.data() + at, &v, 2);
}
// A cell's data, from a stored pointer.
std::uint64_t Cell(std::uint32_t stored) {
    // Stored pointers count from the first bin, not from the file's start; with bins beginning at
    // 4096, 0x20 becomes 0x1020. The result is the place of the cell's 4-byte size, so users add 4
    // to reach its contents.
    return kFirstBin + stored;
}
std::uint32_t Stored(std::uint64_t at) {
    return static_cast<std::uint32_t>(at - kFirstBin);
}

// A root with two small values and two big ones (big data, in segments), and
// one subkey with a small value of its own; every cell's place is known.
struct Layout {
    ScratchDir dir;
    std::string path = dir.File("hive");
    Bytes bytes;
    std::uint64_t root = 0, sub = 0, vkA = 0, vkS = 0, big1 = 0, big2 = 0;

    Layout() {
        hive::EmptyHiveOptions options;
        options.rootValues.push_back({"A", kRegBinary, Bytes(100, 0x41)});
        options.rootValues.push_back({"B", kRegBinary, Bytes(100, 0x42)});
        options.rootValues.push_back({"Big1", kRegBinary, Bytes(20000, 0x31)});
        // A big-data segment holds at most 16344 bytes, so 20000 take two segments, which the
        // segment cases need; 100 bytes fit in one plain cell.
        options.rootValues.push_back({"Big2", kRegBinary, Bytes(20000, 0x32)});
        std::string error;
        EXPECT_TRUE(hive::WriteEmptyHive(path, options, &error)) << error;
        hive_h* h = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
        const hive_node_h child = hivex_node_add_child(h, hivex_root(h), "Sub");
        const Bytes data(100, 0x53);
        hive_set_value value{};
        const std::uint32_t type = kRegBinary;
        std::memcpy(&value.t, &type, sizeof type);
        value.key = const_cast<char*>("S");
        value.len = data.size();
        value.value = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()));
        EXPECT_EQ(hivex_node_set_value(h, child, &value, 0), 0);
        // A null name makes hivex write back to the file it opened. Without the commit, closing
        // would drop the new subkey and its value.
        EXPECT_EQ(hivex_commit(h, nullptr, 0), 0);
        hivex_close(h);

        // The places are looked up in the committed file, the same one `bytes` is read from
        // afterwards. hivex handles are file offsets of cells, and the methods below use them as
        // such.
        h = hivex_open(path.c_str(), 0);
        root = hivex_root(h);
        sub = hivex_node_get_child(h, root, "Sub");
        vkA = hivex_node_get_value(h, root, "A");
        big1 = hivex_node_get_value(h, root, "Big1");
        big2 = hivex_node_get_value(h, root, "Big2");
        vkS = hivex_node_get_value(h, sub, "S");
        hivex_close(h);
        bytes = FileBytes(path);
    }

    // From the handle, 4 skips the cell's size and 0x28 is the value list's pointer in the key
    // record. Like the two methods below, it reads the undamaged `bytes`, so a place stays right
    // after a case has altered its copy.
    std::uint64_t ValueList(std::uint64_t nk) const { return Cell(U32At(bytes, nk + 4 + 0x28)); }
    std::uint64_t Data(std::uint64_t vk) const { return Cell(U32At(bytes, vk + 4 + 8)); }
    std::uint64_t FirstSegment(std::uint64_t vk) const {
        // The value's data cell holds a big-data record, whose pointer at 4 leads to the segment
        // list. This has a meaning just for big1 and big2.
        const std::uint64_t list = Cell(U32At(bytes, Data(vk) + 4 + 4));
        return list + 4;  // the list's first entry
    }
};

void Rechecksum(Bytes& b) {
    PutU32At(b, hive::kBaseChecksum, hive::BaseBlockChecksum(b.data()));
}

TEST(HiveStructure, HostileLayoutsAreNamedAndRefusedForRepair) {
    struct Case {
        const char* label;
        std::function<void(Layout&, Bytes&)> damage;
        const char* finding;     // part of it; "" for a hive that is sound
        bool rechecksum = true;  // the base block's checksum put right after the damage
    };
    // The first row shows that the layout passes as built; without it, a finding in a later row
    // could not be credited to that row's damage.
    const Case cases[] = {
        {"untouched", [](Layout&, Bytes&) {}, ""},
        {"a value listed by a second key",
         [](Layout& l, Bytes& b) { PutU32At(b, l.ValueList(l.sub) + 4, Stored(l.vkA)); },
         "is used twice"},
        {"one value list used by two keys",
         [](Layout& l, Bytes& b) {
             PutU32At(b, l.sub + 4 + 0x28, Stored(l.ValueList(l.root)));
             // The subkey's own count is 1 and the root's is 4. Copying the count along with the
             // pointer makes the subkey agree with the list it now uses, so the double use is what
             // remains to be found.
             PutU32At(b, l.sub + 4 + 0x24, U32At(b, l.root + 4 + 0x24));
         },
         "is used twice"},
        {"a data cell shared by two values",
         [](Layout& l, Bytes& b) { PutU32At(b, l.vkS + 4 + 8, Stored(l.Data(l.vkA))); },
         "is used twice"},
        {"a big-data segment shared by two values",
         [](Layout& l, Bytes& b) {
             PutU32At(b, l.FirstSegment(l.big2), U32At(b, l.FirstSegment(l.big1)));
         },
         "is used twice"},
        {"a free cell still referenced",
         [](Layout& l, Bytes& b) {
             const std::uint64_t data = l.Data(l.vkA);
             // An allocated cell's size is stored negative. Flipping the sign frees the cell and
             // keeps its length, so the cells still tile the bin: -104, for example, becomes 104.
             PutU32At(b, data,
                      static_cast<std::uint32_t>(-static_cast<std::int32_t>(U32At(b, data))));
         },
         "is a free cell still in use"},
        {"a pointer into the middle of a cell",
         [](Layout& l, Bytes& b) { PutU32At(b, l.vkS + 4 + 8, Stored(l.Data(l.vkA)) + 8); },
         "does not start a cell"},
        {"a cell that runs into the next",
         [](Layout& l, Bytes& b) {
             const std::uint64_t data = l.Data(l.vkA);
             PutU32At(b, data, U32At(b, data) - 8);  // sizes of allocated cells are negative
         },
         "cell"},
        {"a value count past its list",
         [](Layout& l, Bytes& b) { PutU32At(b, l.root + 4 + 0x24, 1000); }, "too small"},
        {"a subkey count that lies", [](Layout& l, Bytes& b) { PutU32At(b, l.root + 4 + 0x14, 2); },
         "holds 1 keys where the key counts 2"},
        {"a subkey list counting more than it holds",
         [](Layout& l, Bytes& b) { Put16(b, Cell(U32At(b, l.root + 4 + 0x1C)) + 4 + 2, 1000); },
         "counts more keys than it holds"},
        {"a data size past its cell", [](Layout& l, Bytes& b) { PutU32At(b, l.vkA + 4 + 4, 5000); },
         "too small"},
        {"a resident data size over four bytes",
         [](Layout& l, Bytes& b) { PutU32At(b, l.vkA + 4 + 4, 0x80000008u); }, "impossible"},
        {"a name length past its record",
         [](Layout& l, Bytes& b) { Put16(b, l.vkA + 4 + 2, 0x4000); }, "runs past its cell"},
        {"big data with too few segments",
         [](Layout& l, Bytes& b) { Put16(b, l.Data(l.big1) + 4 + 2, 1); }, "too few segments"},
        {"a bin whose size lies",
         [](Layout&, Bytes& b) { PutU32At(b, kFirstBin + 8, 4096 * 1000); }, "header does not fit"},
        {"more bins counted than the file holds",
         [](Layout&, Bytes& b) { PutU32At(b, hive::kBaseBinsSize, 0x10000000); }, "more hive bins"},
        {"a security record counted too low",
         [](Layout& l, Bytes& b) { PutU32At(b, Cell(U32At(b, l.root + 4 + 0x2C)) + 4 + 0x0C, 1); },
         "is used by 2 keys but counts 1"},
        // The checksum is the one place a damaged base block shows: refused,
        // never recomputed over.
        {"a bad base-block checksum", [](Layout&, Bytes& b) { b[hive::kBaseTimestamp] ^= 1; },
         "checksum is wrong", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, because the damaged bytes are later written over its file.
        Layout layout;
        Bytes bytes = layout.bytes;
        c.damage(layout, bytes);
        // Damage in the base block would otherwise also break its checksum and could hide the
        // finding the row expects. The checksum row opts out, as recomputing would make its change
        // look valid.
        if (c.rechecksum) Rechecksum(bytes);
        std::string finding;
        const bool sound = hive::CheckHiveStructure(bytes.data(), bytes.size(), &finding);
        if (!*c.finding) {
            EXPECT_TRUE(sound) << finding;
            continue;
        }
        ASSERT_FALSE(sound);
        EXPECT_NE(finding.find(c.finding), std::string::npos) << finding;

        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before Open reads it.
        std::ofstream(layout.path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        std::string error;
        EXPECT_EQ(hive::HiveFile::Open(layout.path, true, &error), nullptr);
        EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        // Compared with the damaged bytes, not the layout's: a refusal that had already rewritten
        // something would show here.
        EXPECT_EQ(FileBytes(layout.path), bytes);
    }
}

}  // namespace
}  // namespace klarix::testing
