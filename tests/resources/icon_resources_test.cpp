// The two icon groups: each lists the same six pictures, 16 and 32 pixels at
// 4, 8 and 32 bits per pixel, and each picture is a well-formed icon image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "resource.h"
#include "resource_module.h"

namespace klarix::testing {
namespace {

#pragma pack(push, 2)
// The six bytes that open an icon group resource; count entries follow directly.
struct GroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
// Copied straight from the resource, so the layout must match byte for byte. Packing to 2 keeps it
// at 14 bytes; default alignment would pad it to 16 and shift each entry after the first.
struct GroupEntry {
    BYTE width;
    BYTE height;
    BYTE color_count;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes_in_resource;
    WORD icon_id;
};
#pragma pack(pop)

// Reads the directory of one icon group. A missing or malformed group gives an empty list, so
// callers notice it by checking for six entries.
std::vector<GroupEntry> GroupEntries(std::uint16_t group) {
    const auto bytes = ModuleUnderTest().Find(reinterpret_cast<ULONG_PTR>(RT_GROUP_ICON), group);
    if (!bytes || bytes->size() < sizeof(GroupHeader)) return {};
    GroupHeader header;
    std::memcpy(&header, bytes->data(), sizeof header);
    if (header.reserved != 0 || header.type != 1) return {};
    // The size must match exactly, which also bounds the copy below: six entries need 6 + 6 * 14 =
    // 90 bytes.
    if (bytes->size() != sizeof header + header.count * sizeof(GroupEntry)) return {};
    std::vector<GroupEntry> entries(header.count);
    std::memcpy(entries.data(), bytes->data() + sizeof header, entries.size() * sizeof(GroupEntry));
    return entries;
}

// Row length in bytes of a bottom-up DIB, padded to a DWORD.
std::size_t Stride(int width, int bits) {
    // For 16 pixels at 4 bits, 64 bits give 8 bytes. A 16-pixel mask row needs only 2 bytes but is
    // padded to 4.
    return ((width * bits + 31) / 32) * 4;
}

const std::set<std::pair<int, int>> kSizesAndDepths = {{16, 4}, {16, 8}, {16, 32},
                                                       {32, 4}, {32, 8}, {32, 32}};

class IconGroup : public ::testing::TestWithParam<std::uint16_t> {};

// Checks each directory entry against the picture it names, then the picture's size, its mask and,
// at 32 bits, its alpha. The sizes are settled with ASSERT before any pixel is read, because the
// pixel loops index the bytes without checks of their own.
TEST_P(IconGroup, ListsSixWellFormedPictures) {
    const ResourceModule& module = ModuleUnderTest();
    ASSERT_TRUE(module.Loaded()) << module.Path();
    const std::vector<GroupEntry> entries = GroupEntries(GetParam());
    ASSERT_EQ(entries.size(), 6u) << "group " << GetParam() << " missing or malformed";

    std::set<std::pair<int, int>> listed;
    for (const GroupEntry& entry : entries) {
        const int size = entry.width;
        const int bits = entry.bit_count;
        SCOPED_TRACE(std::to_string(size) + " px, " + std::to_string(bits) + " bpp");
        // With exactly six entries, a repeated size and depth leaves this set short, so the
        // comparison after the loop catches both duplicates and gaps.
        listed.insert({size, bits});
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.planes, 1);
        // The field is one byte and cannot hold 256, so 8-bit pictures carry 0 here, as 32-bit
        // ones do.
        EXPECT_EQ(entry.color_count, bits == 4 ? 16 : 0);

        const auto image = module.Find(reinterpret_cast<ULONG_PTR>(RT_ICON), entry.icon_id);
        ASSERT_TRUE(image) << "picture " << entry.icon_id << " not in US English";
        // The directory repeats the picture's length; the two must agree.
        ASSERT_EQ(image->size(), entry.bytes_in_resource);
        ASSERT_GE(image->size(), sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        // Copied out rather than read through a cast pointer, so the bytes need no particular
        // alignment.
        std::memcpy(&header, image->data(), sizeof header);
        EXPECT_EQ(header.biSize, sizeof header);
        EXPECT_EQ(header.biWidth, size);
        EXPECT_EQ(header.biHeight, 2 * size);  // colour bitmap and mask
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, bits);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));

        // Four bytes for each of 2^bits colours: 64 bytes at 4 bits, 1024 at 8 bits, and no
        // palette at 32.
        const std::size_t palette = bits <= 8 ? (std::size_t{4} << bits) : 0;
        const std::size_t colour = Stride(size, bits) * size;
        const std::size_t mask = Stride(size, 1) * size;
        // Header, palette, colour rows and mask must fill the picture exactly. For 16 pixels at 4
        // bits that is 40 + 64 + 128 + 64 = 296 bytes; for 32 pixels at 32 bits it is 40 + 0 +
        // 4096 + 128 = 4264.
        ASSERT_EQ(image->size(), sizeof header + palette + colour + mask);

        // A mask with both kinds of bit: the picture has a shape, not a
        // square, and is not empty.
        const auto mask_begin = image->begin() + static_cast<long>(image->size() - mask);
        const bool any_transparent =
            std::any_of(mask_begin, image->end(), [](std::uint8_t b) { return b != 0; });
        bool any_opaque = false;
        int mask_disagrees_with_alpha = 0;
        std::set<int> alphas;
        for (int row = 0; row < size; ++row) {
            for (int column = 0; column < size; ++column) {
                // Mask and colour rows are both stored bottom up, so the same row number addresses
                // the same pixels in each and no flip is needed.
                const std::uint8_t byte =
                    *(mask_begin + static_cast<long>(row * Stride(size, 1) + column / 8));
                // The leftmost pixel is the highest bit: column 10 is in byte 1 under 0x80 >> 2 =
                // 0x20. A set bit means the background shows through.
                const bool transparent = byte & (0x80 >> (column % 8));
                any_opaque |= !transparent;
                if (bits == 32) {
                    // A 32-bit pixel is stored as blue, green, red, alpha, hence the + 3. There is
                    // no palette at this depth, so the colour rows start right after the header.
                    const int alpha =
                        (*image)[sizeof header + row * Stride(size, 32) + column * 4 + 3];
                    alphas.insert(alpha);
                    // Where alpha is ignored, the mask alone gives the shape.
                    mask_disagrees_with_alpha += transparent != (alpha == 0);
                }
            }
        }
        EXPECT_TRUE(any_transparent);
        EXPECT_TRUE(any_opaque);
        if (bits == 32) {
            EXPECT_EQ(mask_disagrees_with_alpha, 0);
            // A real alpha channel: fully clear and fully solid pixels, and
            // softened edges between them.
            EXPECT_TRUE(alphas.count(0));
            EXPECT_TRUE(alphas.count(255));
            // More than two distinct values means at least one lies between 0 and 255.
            EXPECT_GT(alphas.size(), 2u);
        }

        // The system itself accepts the picture.
        HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image->data()),
                                              static_cast<DWORD>(image->size()), TRUE, 0x00030000,
                                              size, size, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr);
        // The icon was created for this test and belongs to it, so it is destroyed here.
        if (icon != nullptr) DestroyIcon(icon);
    }
    EXPECT_EQ(listed, kSizesAndDepths);
}

INSTANTIATE_TEST_SUITE_P(BothGroups, IconGroup,
                         ::testing::Values(std::uint16_t{IDR_MAINFRAME}, std::uint16_t{IDI_ABOUT}),
                         [](const auto& test) {
                             return test.param == IDR_MAINFRAME ? std::string("Mainframe")
                                                                : std::string("About");
                         });

// Compares the groups by content, not by id: each picture is paired with its size and depth, and
// the image bytes themselves must be equal.
TEST(IconGroups, HoldTheSamePictures) {
    const auto pictures_of = [](std::uint16_t group) {
        std::vector<std::pair<std::pair<int, int>, Bytes>> pictures;
        for (const GroupEntry& entry : GroupEntries(group)) {
            const auto image =
                ModuleUnderTest().Find(reinterpret_cast<ULONG_PTR>(RT_ICON), entry.icon_id);
            // A picture that cannot be found becomes an empty one, so the list keeps one element
            // for each directory entry.
            pictures.push_back({{entry.width, entry.bit_count}, image.value_or(Bytes{})});
        }
        // Sorting by size, depth and then bytes makes the result independent of the order in which
        // a group lists its pictures.
        std::sort(pictures.begin(), pictures.end());
        return pictures;
    };
    const auto main_pictures = pictures_of(IDR_MAINFRAME);
    ASSERT_EQ(main_pictures.size(), 6u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the image bytes.
    EXPECT_TRUE(main_pictures == pictures_of(IDI_ABOUT));
}

// Called by EnumResourceNamesA for each icon; ids carries a pointer to the caller's std::set<int>.
// A resource named by a string has no number to collect and is passed over. Returning TRUE keeps
// the enumeration going.
BOOL CALLBACK CollectId(HMODULE, LPCSTR, LPSTR name, LONG_PTR ids) {
    if (IS_INTRESOURCE(name)) {
        reinterpret_cast<std::set<int>*>(ids)->insert(
            static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
    }
    return TRUE;
}

// The pictures are stored once, and both groups name that one set: a second
// copy of all six would add a quarter to the program's size.
TEST(IconGroups, ShareOneSetOfPictures) {
    const ResourceModule& module = ModuleUnderTest();
    ASSERT_TRUE(module.Loaded()) << module.Path();
    const auto ids_of = [](std::uint16_t group) {
        // A set folds repeated ids together, so a size of six below proves that the six entries
        // name six different pictures.
        std::set<int> ids;
        for (const GroupEntry& entry : GroupEntries(group)) ids.insert(entry.icon_id);
        return ids;
    };
    const std::set<int> main_ids = ids_of(IDR_MAINFRAME);
    EXPECT_EQ(main_ids.size(), 6u);
    EXPECT_EQ(main_ids, ids_of(IDI_ABOUT));

    std::set<int> stored;
    // Lists the icon pictures in the module itself, so one that neither group refers to fails the
    // comparison too. The enumeration finishes before the call returns, so passing the address of
    // a local is fine.
    EnumResourceNamesA(module.Handle(), RT_ICON, CollectId, reinterpret_cast<LONG_PTR>(&stored));
    EXPECT_EQ(stored, main_ids);
}

// What the program does with the group: the system picks the right picture
// for the big and the small icon.
TEST(IconGroups, SystemLoadsBothSizes) {
    const ResourceModule& module = ModuleUnderTest();
    ASSERT_TRUE(module.Loaded()) << module.Path();
    for (int group : {IDR_MAINFRAME, IDI_ABOUT}) {
        for (int size : {16, 32}) {
            SCOPED_TRACE("group " + std::to_string(group) + ", " + std::to_string(size) + " px");
            // Loaded without LR_SHARED, so the icon belongs to the test and is destroyed at the
            // end of each round.
            HANDLE icon = LoadImageA(module.Handle(), MAKEINTRESOURCEA(group), IMAGE_ICON, size,
                                     size, LR_DEFAULTCOLOR);
            ASSERT_NE(icon, nullptr) << GetLastError();
            ICONINFO info{};
            // GetIconInfo makes new bitmaps for the colour and the mask; the caller must delete
            // both, separately from the icon.
            ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
            BITMAP colour{};
            GetObjectA(info.hbmColor, sizeof colour, &colour);
            EXPECT_EQ(colour.bmWidth, size);
            // The height is not doubled here as it is in the stored header, because a colour
            // icon's mask comes as a bitmap of its own.
            EXPECT_EQ(colour.bmHeight, size);
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            DestroyIcon(static_cast<HICON>(icon));
        }
    }
}

}  // namespace
}  // namespace klarix::testing
