#include "device_name.h"

#include <sys/stat.h>

#include <array>

namespace klarix::cli {

namespace {

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

// A port's number: a digit, or the superscripts one to three, which Windows
// reserves too (in code page 1252 and in UTF-8).
bool IsPortNumber(std::string_view rest) {
    if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
    constexpr std::array<std::string_view, 6> kSuperscripts = {"\xb9", "\xb2", "\xb3",
                                                               "\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
    for (std::string_view superscript : kSuperscripts) {
        if (rest == superscript) return true;
    }
    return false;
}

}  // namespace

bool NamesDevice(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\:");
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // Windows ignores an extension and trailing dots and spaces.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    for (std::string_view device : {"NUL", "CON", "AUX", "PRN", "CONIN$", "CONOUT$", "CLOCK$"}) {
        if (SameIgnoringCase(name, device)) return true;
    }
    if (name.size() >= 4 && (SameIgnoringCase(name.substr(0, 3), "COM") ||
                             SameIgnoringCase(name.substr(0, 3), "LPT"))) {
        if (IsPortNumber(name.substr(3))) return true;
    }
    // \\.\anything and \\?\ paths reach devices by other names as well.
    return path.substr(0, 4) == "\\\\.\\" || path.substr(0, 4) == "//./";
}

std::string RefusedBackupPath(const std::string& path) {
    if (NamesDevice(path)) return "the name is a device's, not a file's";
    // Something that is there already must be a file: opening a pipe would
    // wait, and a device would swallow the backup.
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return "it is not a regular file";
    }
    return {};
}

}  // namespace klarix::cli
