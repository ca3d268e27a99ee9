#include "registry_file.h"

#include <cstdio>

#include "folded_name.h"
#include "little_endian.h"
#include "registry_names.h"

namespace klarix::decorators {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Hex data is continued on the next line past this width, as regedit does.
constexpr std::size_t kLineWidth = 79;

bool Printable(const std::string& text) {
    for (unsigned char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A REG_SZ that the quoted form gives back byte for byte.
bool PlainString(const CapturedValue& value) {
    if (value.type != kRegSz || value.data.empty() || value.data.back() != 0) return false;
    for (std::size_t i = 0; i + 1 < value.data.size(); ++i) {
        if (value.data[i] < 0x20 || value.data[i] > 0x7E) return false;
    }
    return true;
}

std::string HexForm(const CapturedValue& value, std::size_t lead) {
    std::string out = value.type == kRegBinary ? "hex:" : "hex(";
    if (value.type != kRegBinary) {
        std::string digits;
        std::uint32_t type = value.type;
        do {
            digits.insert(digits.begin(), kHexDigits[type & 0xF]);
            type >>= 4;
        } while (type);
        out += digits + "):";
    }
    std::size_t column = lead + out.size();
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        if (i) {
            out += ',';
            ++column;
            if (column + 3 > kLineWidth) {
                out += "\\\r\n  ";
                column = 2;
            }
        }
        out += kHexDigits[value.data[i] >> 4];
        out += kHexDigits[value.data[i] & 0xF];
        column += 2;
    }
    return out;
}

// The key as the file names it. A registry file has no way to name a view:
// the 32-bit view of a key below HKEY_LOCAL_MACHINE\Software is named by
// its place under Wow6432Node, which is the same key for 32-bit and 64-bit
// regedit alike; a 64-bit view's key is named plainly, for the 64-bit
// regedit (Windows' own regedit.exe), and the file says so.
std::string KeyLine(const CapturedValue& value, std::string* note) {
    constexpr char kSoftware[] = "Software\\";
    const bool software =
        value.root == kHkeyLocalMachine &&
        SameNameIgnoringCase(std::string_view(value.path).substr(0, sizeof kSoftware - 1), kSoftware);
    if (software && (value.view & kKeyWow64_32Key)) {
        return KeyName(value.root,
                       "Software\\Wow6432Node\\" + value.path.substr(sizeof kSoftware - 1));
    }
    if (software && (value.view & kKeyWow64_64Key)) {
        *note = "; the 64-bit view: import with the 64-bit regedit\r\n";
    }
    return KeyName(value.root, value.path);
}

}  // namespace

bool FormatRegistryEntry(const CapturedValue& value, std::string* out) {
    if (!Printable(value.path) || !Printable(value.name)) return false;
    if (value.path.find('[') != std::string::npos && value.path.find(']') != std::string::npos) {
        // A bracket pair would end the key line early.
        return false;
    }
    std::string note;
    const std::string key = KeyLine(value, &note);
    std::string text = "\r\n" + note + "[" + key + "]\r\n";
    if (value.existed && IsStringType(value.type) &&
        (value.data.empty() || value.data.back() != 0)) {
        // regedit terminates every string it imports; nothing in the file
        // can stop it, so the person restoring is told.
        text += "; " + (value.name.empty() ? std::string("@") : value.name) +
                ": stored without a terminating NUL; importing adds one\r\n";
    }
    const std::string name = value.name.empty() ? "@" : Quoted(value.name);
    text += name + "=";
    if (!value.existed) {
        text += "-";  // the change created it: importing removes it again
    } else if (PlainString(value) || (value.type == kRegSz && value.data.empty())) {
        text += Quoted(value.data.empty() ? std::string()
                                          : std::string(value.data.begin(), value.data.end() - 1));
    } else if (value.type == kRegDword && value.data.size() == 4) {
        char number[9];
        std::snprintf(number, sizeof number, "%08x",
                      static_cast<unsigned>(LittleEndian32(value.data.data())));
        text += "dword:";
        text += number;
    } else {
        text += HexForm(value, name.size() + 1);
    }
    text += "\r\n";
    *out = text;
    return true;
}

RegistryFileWriter::~RegistryFileWriter() {
    Close();
}

bool RegistryFileWriter::Open(const std::string& path, std::string* error) {
    Close();
    if (!file_.Create(path, error)) return false;
    if (!Write(kRegistryFileHeader)) {
        *error = "the file could not be written";
        Close();
        return false;
    }
    return true;
}

bool RegistryFileWriter::Append(const CapturedValue& value) {
    std::string entry;
    if (!file_.IsOpen() || !FormatRegistryEntry(value, &entry) || !Write(entry)) return false;
    ++entries_;
    return true;
}

bool RegistryFileWriter::Write(const std::string& text) {
    return file_.Write(text);
}

bool RegistryFileWriter::Close() {
    return file_.Close();
}

}  // namespace klarix::decorators
