// The string table, the embedded manifest (the manifest file itself, in a
// form the system accepts) and the module's whole list of resources: nothing
// missing, nothing stray, all in US English.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resource.h"
#include "resource_module.h"

namespace klarix::testing {
namespace {

std::uint16_t TypeId(LPSTR type) {
    return static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(type));
}

// Strings are stored sixteen to a block; block n holds ids 16(n-1)..16n-1.
constexpr std::uint16_t BlockOf(unsigned id) {
    return static_cast<std::uint16_t>(id / 16 + 1);
}

std::string LoadText(unsigned id) {
    char text[256] = {};
    const int length = LoadStringA(ModuleUnderTest().Handle(), id, text, sizeof text);
    return std::string(text, static_cast<std::size_t>(length > 0 ? length : 0));
}

TEST(StringTable, HoldsTheAboutItemAndTheIncompleteRepairMessageOnly) {
    ASSERT_TRUE(ModuleUnderTest().Loaded()) << ModuleUnderTest().Path();
    EXPECT_EQ(LoadText(IDS_ABOUTBOX), "&About VorbelKlarix...");
    EXPECT_EQ(LoadText(IDS_PASS_INCOMPLETE),
              "Some registry entries could not be repaired. Start this program again with "
              "administrator rights. To see which entries are left, run \"klarix check\" in a "
              "command prompt.");
    // No application title: message boxes take the executable's name instead.
    EXPECT_EQ(LoadText(0xE000), "");

    // Both in one block.
    static_assert(BlockOf(IDS_ABOUTBOX) == BlockOf(IDS_PASS_INCOMPLETE));
    const auto block = ModuleUnderTest().Find(TypeId(RT_STRING), BlockOf(IDS_ABOUTBOX));
    ASSERT_TRUE(block) << "no US English string block";
    // Each of the sixteen slots is a length and that many characters.
    std::size_t at = 0;
    for (unsigned slot = 0; slot < 16; ++slot) {
        ASSERT_LE(at + 2, block->size());
        const unsigned length = (*block)[at] | (*block)[at + 1] << 8;
        EXPECT_EQ(length != 0, slot == IDS_ABOUTBOX % 16 || slot == IDS_PASS_INCOMPLETE % 16)
            << "slot " << slot;
        at += 2 + 2 * length;
    }
}

TEST(ResourceInventory, ExactlyTheProgramsResourcesInUsEnglish) {
    const ResourceModule& module = ModuleUnderTest();
    ASSERT_TRUE(module.Loaded()) << module.Path();
    std::vector<ResourceEntry> pictures;
    std::vector<ResourceEntry> rest;
    for (const ResourceEntry& entry : module.Inventory()) {
        (entry.type == TypeId(RT_ICON) ? pictures : rest).push_back(entry);
    }
    // Six pictures, stored once; both groups list them by number.
    EXPECT_EQ(pictures.size(), 6u);
    for (const ResourceEntry& picture : pictures) EXPECT_EQ(picture.language, kEnglishUs);
    // In the order the module lists them: by type, then by name.
    const std::vector<ResourceEntry> expected = {
        {TypeId(RT_DIALOG), IDD_ABOUTBOX, kEnglishUs},
        {TypeId(RT_DIALOG), IDD_REPAIR_DIALOG, kEnglishUs},
        {TypeId(RT_STRING), BlockOf(IDS_ABOUTBOX), kEnglishUs},
        {TypeId(RT_GROUP_ICON), IDR_MAINFRAME, kEnglishUs},
        {TypeId(RT_GROUP_ICON), IDI_ABOUT, kEnglishUs},
        {TypeId(RT_VERSION), 1, kEnglishUs},
        {TypeId(RT_MANIFEST), 1, kEnglishUs},
    };
    EXPECT_EQ(rest, expected);
}

class Manifest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto bytes = ModuleUnderTest().Find(
            TypeId(RT_MANIFEST), static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(
                                     CREATEPROCESS_MANIFEST_RESOURCE_ID)));
        ASSERT_TRUE(bytes) << "no process manifest";
        xml_.assign(bytes->begin(), bytes->end());
    }
    std::string xml_;
};

// What the manifest asks for is written once, in the manifest itself; the
// build must carry that file, byte for byte, and nothing else.
TEST_F(Manifest, IsTheManifestFileAsWritten) {
    std::ifstream file(KLARIX_MANIFEST_SOURCE, std::ios::binary);
    ASSERT_TRUE(file) << KLARIX_MANIFEST_SOURCE;
    const std::string written((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(xml_, written);
}

// A manifest the loader cannot parse stops the program from starting at all,
// so it is handed to the system's own parser.
TEST_F(Manifest, SystemBuildsAnActivationContextFromIt) {
    ACTCTXA context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = ModuleUnderTest().Path().c_str();
    context.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    HANDLE handle = CreateActCtxA(&context);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    ReleaseActCtx(handle);
}

}  // namespace
}  // namespace klarix::testing
