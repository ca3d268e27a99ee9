/*
 * Turns the raw bytes of a dialog resource into a DialogTemplate in one forward pass. DecodeDialog
 * picks the classic or extended layout from the first four bytes, then pulls fields from a Reader
 * strictly in stored order, since each read moves the shared offset. Running out of bytes throws
 * nothing: the Reader yields zeros from then on, and the result is marked truncated. Callers
 * should check that flag before they rely on any other field.
 */
#include "dialog_template.h"

#include <windows.h>

namespace klarix::testing {

NameOrOrdinal Text(std::string text) {
    return {NameOrOrdinal::Kind::kText, 0, std::move(text)};
}

NameOrOrdinal Ordinal(std::uint16_t ordinal) {
    return {NameOrOrdinal::Kind::kOrdinal, ordinal, {}};
}

// Text leaves the switch and is quoted below, so an empty text gives a pair of quotes and stays
// distinct from "(none)".
std::string Describe(const NameOrOrdinal& field) {
    switch (field.kind) {
        case NameOrOrdinal::Kind::kNone: return "(none)";
        case NameOrOrdinal::Kind::kOrdinal: return "#" + std::to_string(field.ordinal);
        case NameOrOrdinal::Kind::kText: break;
    }
    return "\"" + field.text + "\"";
}

namespace {

// Reads little-endian fields in order; past the end it yields zeros and
// remembers that it ran out, so a damaged template cannot be read out of
// bounds.
class Reader {
public:
    explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

    std::uint16_t Word() {
        // A single leftover byte is not enough for a word: it is dropped and the read counts as
        // running out.
        if (offset_ + 2 > bytes_.size()) return RunOut();
        const auto value = static_cast<std::uint16_t>(bytes_[offset_] | bytes_[offset_ + 1] << 8);
        offset_ += 2;
        return value;
    }
    std::uint32_t DWord() {
        // The low half is read in its own statement because the operands of | have no fixed order
        // of evaluation; two Word() calls in one expression could swap the halves.
        const std::uint32_t low = Word();
        return low | static_cast<std::uint32_t>(Word()) << 16;
    }
    // The cast restores the sign: 0xFFFF becomes -1, not 65535.
    int Short() { return static_cast<std::int16_t>(Word()); }
    std::uint8_t Byte() {
        if (offset_ + 1 > bytes_.size()) return static_cast<std::uint8_t>(RunOut());
        return bytes_[offset_++];
    }
    std::string String() {
        std::u16string text;
        // The terminating zero is consumed too, so an empty string still takes two bytes. Without
        // a terminator the text read so far is kept and the reader is marked as run out.
        for (std::uint16_t c = Word(); c != 0 && !ran_out_; c = Word()) text += char16_t(c);
        return Narrow(text.data(), text.size());
    }
    NameOrOrdinal Field() {
        const std::uint16_t first = Word();
        if (first == 0x0000) return {};
        if (first == 0xFFFF) return Ordinal(Word());
        // The word just read was the first character of a text, so step back and let String() read
        // it again. A nonzero word means two bytes were really consumed, so this cannot go below
        // zero.
        offset_ -= 2;
        return Text(String());
    }
    // Items start on a DWORD boundary of the template.
    void Align() {
        // Rounds up to a multiple of four, counted from the start of the bytes: 30 becomes 32, and
        // 32 stays.
        offset_ = (offset_ + 3) & ~std::size_t{3};
        if (offset_ > bytes_.size()) RunOut();
    }
    void Skip(std::size_t count) {
        offset_ += count;
        if (offset_ > bytes_.size()) RunOut();
    }
    bool RanOut() const { return ran_out_; }
    std::size_t Offset() const { return offset_; }

private:
    // Moving the offset to the end makes running out permanent: later reads of a field fail as
    // well, instead of picking up stray bytes after a failed one.
    std::uint16_t RunOut() {
        ran_out_ = true;
        offset_ = bytes_.size();
        return 0;
    }
    // A reference, not a copy: the bytes must outlive the reader.
    const Bytes& bytes_;
    std::size_t offset_ = 0;
    bool ran_out_ = false;
};

// An atom outside the list comes back as its number, for example "#134" for 0x0086, so an
// unexpected class still shows up in a comparison.
std::string ClassName(const NameOrOrdinal& field) {
    if (field.kind != NameOrOrdinal::Kind::kOrdinal) return field.text;
    switch (field.ordinal) {
        case 0x0080: return "Button";
        case 0x0081: return "Edit";
        case 0x0082: return "Static";
        case 0x0083: return "ListBox";
        case 0x0084: return "ScrollBar";
        case 0x0085: return "ComboBox";
        default: return Describe(field);
    }
}

}  // namespace

DialogTemplate DecodeDialog(const Bytes& bytes) {
    Reader in(bytes);
    DialogTemplate dialog;
    int count = 0;
    // An extended template has 0xFFFF as its second word, where a classic one has the high half of
    // its style. The size test comes first so that bytes[2] and bytes[3] exist.
    if (bytes.size() >= 4 && bytes[2] == 0xFF && bytes[3] == 0xFF) {
        dialog.extended = true;
        in.Word();  // version
        in.Word();  // signature
        dialog.help_id = in.DWord();
        dialog.ex_style = in.DWord();
        dialog.style = in.DWord();
    } else {
        // The classic layout has the style first and the extended style second, the reverse of the
        // extended layout; controls differ in the same way.
        dialog.style = in.DWord();
        dialog.ex_style = in.DWord();
    }
    count = in.Word();
    dialog.x = in.Short();
    dialog.y = in.Short();
    dialog.cx = in.Short();
    dialog.cy = in.Short();
    dialog.menu = in.Field();
    dialog.window_class = in.Field();
    dialog.caption = in.String();
    // The font fields are stored only when this style bit is set. Reading them without it would
    // consume the start of the first control.
    if (dialog.style & DS_SETFONT) {
        dialog.point_size = in.Word();
        if (dialog.extended) {
            dialog.weight = in.Word();
            dialog.italic = in.Byte();
            dialog.charset = in.Byte();
        }
        dialog.face = in.String();
    }
    // The count comes from the data, so the loop also stops once the bytes run out. The control
    // being read at that moment is still added, partly zero.
    for (int i = 0; i < count && !in.RanOut(); ++i) {
        // Aligning before each control rather than after it leaves padding behind the last one out
        // of bytes_used.
        in.Align();
        DialogControl control;
        if (dialog.extended) {
            control.help_id = in.DWord();
            control.ex_style = in.DWord();
            control.style = in.DWord();
        } else {
            control.style = in.DWord();
            control.ex_style = in.DWord();
        }
        control.x = in.Short();
        control.y = in.Short();
        control.cx = in.Short();
        control.cy = in.Short();
        // The id is 32 bits wide in the extended layout and 16 in the classic one. Both
        // conversions are signed, so 0xFFFFFFFF and 0xFFFF each give -1.
        control.id = dialog.extended ? static_cast<std::int32_t>(in.DWord()) : in.Short();
        control.window_class = ClassName(in.Field());
        control.text = in.Field();
        control.creation_data_size = in.Word();
        in.Skip(control.creation_data_size);
        dialog.controls.push_back(control);
    }
    dialog.truncated = in.RanOut();
    dialog.bytes_used = in.Offset();
    return dialog;
}

}  // namespace klarix::testing
