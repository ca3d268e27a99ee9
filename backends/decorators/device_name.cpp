#include "device_name.h"

#include <array>

namespace klarix::decorators {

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

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Where the component that starts at `at` ends: at the next separator.
std::size_t ComponentEnd(std::string_view path, std::size_t at) {
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    return at;
}

std::string_view ComponentAt(std::string_view path, std::size_t at) {
    if (at >= path.size()) return {};
    return path.substr(at, ComponentEnd(path, at) - at);
}

// Two separators, "." or "?", then a separator or the end: \\.\ and \\?\ in
// every spelling, and the roots \\. and \\? themselves.
bool DevicePrefix(std::string_view path) {
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
           (path[2] == '.' || path[2] == '?') && (path.size() == 3 || IsSeparator(path[3]));
}

// What follows \\?\ in a file's long path: "C:\..." or "UNC\server\share...",
// backslashes only (nothing normalises a slash there), and no "." or ".."
// component, which nothing resolves either.
bool LongFormOfFilePath(std::string_view rest) {
    if (rest.find('/') != std::string_view::npos) return false;
    for (std::size_t at = 0; at <= rest.size(); at = ComponentEnd(rest, at) + 1) {
        const std::string_view component = ComponentAt(rest, at);
        if (component == "." || component == "..") return false;
    }
    const char first = rest.empty() ? '\0' : Upper(rest[0]);
    const bool letter = first >= 'A' && first <= 'Z';
    if (letter && rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\') return true;
    if (rest.size() < 4 || !SameIgnoringCase(rest.substr(0, 4), "UNC\\")) return false;
    // \\?\UNC\.\ and \\?\UNC\?\ lead to the device namespace again.
    const std::string_view server = ComponentAt(rest, 4);
    return !server.empty() && server != "." && server != "?" &&
           !ComponentAt(rest, 5 + server.size()).empty();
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
    return false;
}

bool InDeviceNamespace(std::string_view given, std::string_view full) {
    if (given.substr(0, 4) == "\\\\?\\") {
        // Spelled exactly so, Windows hands the rest to the system as it is,
        // unnormalised: only a drive's or a share's path is a file's.
        return !LongFormOfFilePath(given.substr(4)) || NamesDevice(given);
    }
    if (given.size() >= 4 && IsSeparator(given[0]) && given[1] == '?' && given[2] == '?' &&
        IsSeparator(given[3])) {
        return true;
    }
    if (DevicePrefix(given) || DevicePrefix(full)) return true;
    // \\server\pipe\name and \\server\mailslot\name: no files there.
    if (full.size() > 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
        const std::string_view share = ComponentAt(full, ComponentEnd(full, 2) + 1);
        if (SameIgnoringCase(share, "pipe") || SameIgnoringCase(share, "mailslot")) return true;
    }
    return NamesDevice(full) || NamesDevice(given);
}

}  // namespace klarix::decorators
