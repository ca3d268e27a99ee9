// The two dialog templates, compiled and read back field by field: the
// layout users see is exactly this one, and windres must not have added
// sizes or styles of its own.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dialog_template.h"
#include "resource.h"
#include "resource_module.h"

namespace klarix::testing {
namespace {

// One control as the template should store it. There is no field for the extended style, help id
// or creation data, because the test demands zero for those in each control.
struct ExpectedControl {
    const char* window_class;
    int id;
    NameOrOrdinal text;
    int x, y, cx, cy;
    std::uint32_t style;
};

// One expected dialog, filled by position in kDialogs. A classic template stores no weight, italic
// or charset, so DecodeDialog leaves them at 0 and a classic row must list 0 for all three.
struct ExpectedDialog {
    const char* name;  // of the test case
    std::uint16_t resource_id;
    bool extended;
    int x, y, cx, cy;
    std::uint32_t style;
    std::uint32_t ex_style;
    const char* caption;
    int point_size, weight, italic, charset;
    const char* face;
    std::vector<ExpectedControl> controls;
};

// Test names and failure messages show a dialog by its name.
void PrintTo(const ExpectedDialog& dialog, std::ostream* out) {
    *out << dialog.name;
}

// The text is compared exactly, so the space after "In" counts. The sentence breaks off here
// because kSecondParagraph continues it in a control of its own.
constexpr char kFirstParagraph[] =
    "This tool will fix the registry entries modified by the Vorbel worm. If you have deleted "
    "the worm files before fixing the registry entries, your applications will not work "
    "properly. In ";
// Its control starts at y 35, exactly where the first one ends (19 + 16), with the same x and
// width, so the two controls read as one block.
constexpr char kSecondParagraph[] =
    "that case you can apply this tool to restore the registry entries. Then scan your system "
    "Arvane Antivirus trial version to remove the worm components.";

// The controls stand in template order, which the test compares index by index; moving a row
// changes the tab order it expects. Both style values contain the DS_SETFONT bit, without which
// the decoder would read no font and leave the face empty.
const ExpectedDialog kDialogs[] = {
    {"MainDialog",
     IDD_REPAIR_DIALOG,
     true,
     0,
     0,
     317,
     84,
     0x90C800C0,
     0x00040000,
     "Vorbel Registry Fix - www.arvane.example - Arvane Antivirus",
     8,
     0,
     0,
     1,
     "MS Sans Serif",
     {
         {"Button", 1, Text("&Fix Registry"), 97, 63, 50, 14, 0x50010001},
         {"Button", 2, Text("&Exit"), 159, 63, 50, 14, 0x50010000},
         {"Static", -1, Text(kFirstParagraph), 13, 19, 286, 16, 0x50020000},
         {"Button", -1, Text("Usage"), 7, 7, 303, 51, 0x50000007},
         {"Static", -1, Text(kSecondParagraph), 13, 35, 286, 21, 0x50020000},
     }},
    {"AboutBox",
     IDD_ABOUTBOX,
     false,
     0,
     0,
     235,
     55,
     0x80C800C0,
     0,
     "About VorbelKlarix",
     8,
     0,
     0,
     0,
     "MS Sans Serif",
     {
         {"Static", -1, Ordinal(IDI_ABOUT), 11, 17, 21, 20, 0x50000003},
         {"Static", -1, Text("Vorbel Klarix Version 1.0"), 40, 10, 119, 8, 0x50020080},
         {"Static", -1, Text("Copyright 2026 Arvane Software Ltd."), 40, 25, 119, 8, 0x50020000},
         {"Button", 1, Text("OK"), 178, 7, 50, 14, 0x50030001},
         {"Static", -1, Text("www.arvane.example"), 39, 39, 105, 9, 0x50020000},
     }},
};

class DialogResources : public ::testing::TestWithParam<ExpectedDialog> {};

// Looks the dialog up by its number, decodes the bytes and compares the result with the table row.
// The ASSERT checks guard what later lines depend on, while the EXPECT checks let one run report
// each differing field.
TEST_P(DialogResources, TemplateMatchesItsTableFieldByField) {
    const ExpectedDialog& want = GetParam();
    const ResourceModule& module = ModuleUnderTest();
    ASSERT_TRUE(module.Loaded()) << module.Path();
    // RT_DIALOG is an integer dressed up as a string pointer; the cast gets the number back for
    // Find.
    const auto bytes = module.Find(reinterpret_cast<ULONG_PTR>(RT_DIALOG), want.resource_id);
    ASSERT_TRUE(bytes) << "no US English dialog " << want.resource_id;
    const DialogTemplate got = DecodeDialog(*bytes);
    // Checked before the fields, because a decoder that runs out of bytes supplies zeros, which
    // could pass for real values such as x = 0.
    ASSERT_FALSE(got.truncated);

    EXPECT_EQ(got.extended, want.extended);
    EXPECT_EQ(got.style, want.style) << std::hex << got.style;
    EXPECT_EQ(got.ex_style, want.ex_style) << std::hex << got.ex_style;
    EXPECT_EQ(got.help_id, 0u);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(Describe(got.menu), "(none)");
    EXPECT_EQ(Describe(got.window_class), "(none)");
    EXPECT_EQ(got.caption, want.caption);
    EXPECT_EQ(got.point_size, want.point_size);
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.italic, want.italic);
    EXPECT_EQ(got.charset, want.charset);
    EXPECT_EQ(got.face, want.face);

    // Template order is the tab order.
    ASSERT_EQ(got.controls.size(), want.controls.size());
    // The size check above must stay fatal: got.controls is indexed by the length of the expected
    // list.
    for (std::size_t i = 0; i < want.controls.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const DialogControl& control = got.controls[i];
        const ExpectedControl& expected = want.controls[i];
        EXPECT_EQ(control.window_class, expected.window_class);
        EXPECT_EQ(control.id, expected.id);
        // Describe puts text in quotes and a # before ordinals, so an icon number cannot match a
        // caption with the same digits, and a failure shows which kind was found.
        EXPECT_EQ(Describe(control.text), Describe(expected.text));
        EXPECT_EQ(control.x, expected.x);
        EXPECT_EQ(control.y, expected.y);
        EXPECT_EQ(control.cx, expected.cx);
        EXPECT_EQ(control.cy, expected.cy);
        EXPECT_EQ(control.style, expected.style) << std::hex << control.style;
        EXPECT_EQ(control.ex_style, 0u) << std::hex << control.ex_style;
        EXPECT_EQ(control.help_id, 0u);
        EXPECT_EQ(control.creation_data_size, 0u);
    }
    // Nothing follows the last control but alignment.
    EXPECT_LT(bytes->size() - got.bytes_used, 4u);
}

// The name becomes part of the test's name, so each one must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(BothDialogs, DialogResources, ::testing::ValuesIn(kDialogs),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace klarix::testing
