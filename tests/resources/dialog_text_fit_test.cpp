// Every static text of both dialogs fits its control in the dialog's own
// font: a text that wraps onto more lines than its control holds is cut off
// without a sign, and the two paragraphs of the main dialog would no longer
// read as one text.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "dialog_template.h"
#include "resource.h"
#include "resource_module.h"

namespace klarix::testing {
namespace {

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The dialog's font selected into a memory DC, with the dialog base units the
// dialog manager derives from it to turn dialog units into pixels.
class DialogFont {
public:
    explicit DialogFont(const DialogTemplate& dialog) : dc_(CreateCompatibleDC(nullptr)) {
        LOGFONTA description{};
        description.lfHeight = -MulDiv(dialog.point_size, GetDeviceCaps(dc_.get(), LOGPIXELSY), 72);
        description.lfWeight = dialog.weight;
        description.lfItalic = static_cast<BYTE>(dialog.italic);
        description.lfCharSet =
            static_cast<BYTE>(dialog.extended ? dialog.charset : DEFAULT_CHARSET);
        std::strncpy(description.lfFaceName, dialog.face.c_str(), LF_FACESIZE - 1);
        font_.reset(CreateFontIndirectA(&description));
        previous_ = SelectObject(dc_.get(), font_.get());

        TEXTMETRICA metrics{};
        GetTextMetricsA(dc_.get(), &metrics);
        base_y_ = metrics.tmHeight;
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        SIZE extent{};
        GetTextExtentPoint32A(dc_.get(), kAlphabet, 52, &extent);
        base_x_ = (extent.cx / 26 + 1) / 2;
    }
    ~DialogFont() { SelectObject(dc_.get(), previous_); }
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

    std::string Face() const {
        char face[LF_FACESIZE] = {};
        GetTextFaceA(dc_.get(), LF_FACESIZE, face);
        return face;
    }
    int Width(int units) const { return MulDiv(units, base_x_, 4); }
    int Height(int units) const { return MulDiv(units, base_y_, 8); }

    // The size a static text control draws `text` at, wrapped to `width`.
    SIZE Wrapped(const std::string& text, int width, bool no_prefix) const {
        RECT bounds{0, 0, width, 0};
        DrawTextA(dc_.get(), text.c_str(), -1, &bounds,
                  DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | (no_prefix ? DT_NOPREFIX : 0));
        return {bounds.right, bounds.bottom};
    }

private:
    UniqueDc dc_;
    UniqueFont font_;
    HGDIOBJ previous_ = nullptr;
    int base_x_ = 0;
    int base_y_ = 0;
};

// Windows has MS Sans Serif; a Wine prefix may lack it, so Wine's own copy
// (Debian's fonts-wine) is lent to this process while the test runs.
class PrivateFont {
public:
    explicit PrivateFont(const char* path)
        : path_(path), added_(AddFontResourceExA(path, FR_PRIVATE, nullptr) > 0) {}
    ~PrivateFont() {
        if (added_) RemoveFontResourceExA(path_, FR_PRIVATE, nullptr);
    }
    PrivateFont(const PrivateFont&) = delete;
    PrivateFont& operator=(const PrivateFont&) = delete;

private:
    const char* path_;
    bool added_;
};

int CALLBACK NoteFound(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool FaceInstalled(const char* face) {
    UniqueDc dc(CreateCompatibleDC(nullptr));
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::strncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExA(dc.get(), &wanted, NoteFound, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

TEST(DialogTexts, EveryStaticTextFitsItsControl) {
    const ResourceModule& module = ModuleUnderTest();
    ASSERT_TRUE(module.Loaded()) << module.Path();
    std::unique_ptr<PrivateFont> lent;
    if (!FaceInstalled("MS Sans Serif")) {
        lent = std::make_unique<PrivateFont>(KLARIX_WINE_MS_SANS_SERIF);
    }
    for (std::uint16_t id : {std::uint16_t{IDD_REPAIR_DIALOG}, std::uint16_t{IDD_ABOUTBOX}}) {
        SCOPED_TRACE("dialog " + std::to_string(id));
        const auto bytes = module.Find(reinterpret_cast<ULONG_PTR>(RT_DIALOG), id);
        ASSERT_TRUE(bytes);
        const DialogTemplate dialog = DecodeDialog(*bytes);
        const DialogFont font(dialog);
        // A substitute font has other widths, so the verdict would not hold.
        ASSERT_EQ(font.Face(), dialog.face) << "the dialog font is missing (Debian: fonts-wine)";
        for (const DialogControl& control : dialog.controls) {
            const bool left_text = (control.style & SS_TYPEMASK) == SS_LEFT;
            if (control.window_class != "Static" || !left_text ||
                control.text.kind != NameOrOrdinal::Kind::kText) {
                continue;
            }
            SCOPED_TRACE(control.text.text);
            const int width = font.Width(control.cx);
            const int height = font.Height(control.cy);
            const SIZE drawn = font.Wrapped(control.text.text, width, control.style & SS_NOPREFIX);
            EXPECT_LE(drawn.cx, width);
            EXPECT_LE(drawn.cy, height) << "the text needs " << drawn.cy << " pixels, "
                                        << "its control is " << height << " high";
        }
    }
}

}  // namespace
}  // namespace klarix::testing
