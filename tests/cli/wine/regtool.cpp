// Test helper for the Wine tests of klarix: dumps a key's values byte for
// byte (through the same 8-bit functions klarix uses), and plants values
// with exact bytes, which `reg add` cannot do.
//
//   regtool dump ROOT\path          one line per value: "name" type hex-bytes
//   regtool set ROOT\path name type hex-bytes   (name "@" is the default value)
//   regtool setw ROOT\path name text    a REG_SZ through RegSetValueExW, the name
//                                       and text given as hex digits of their
//                                       UTF-8 bytes (the 8-bit command line would
//                                       lose what the code page cannot spell)
//   regtool dumpw ROOT\path             one line per value, through
//                                       RegEnumValueW: "name" = "text", in UTF-8
//   regtool link ROOT\path TARGET       makes the key a registry link to TARGET, a
//                                       native path (\Registry\Machine\...)
//   regtool unlink ROOT\path            deletes that link itself, not its target
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32_links.h"

namespace {

// Cuts at the first backslash: `HKLM\Software\X` gives HKEY_LOCAL_MACHINE and `Software\X`. With
// no backslash the whole text is the root and the path is empty, which means the root key itself.
// Root names are matched with exact case, and on an unknown one *root is left unset, so callers
// must test the result first.
bool SplitRoot(const std::string& full, HKEY* root, std::string* path) {
    const std::size_t slash = full.find('\\');
    const std::string head = full.substr(0, slash);
    *path = slash == std::string::npos ? "" : full.substr(slash + 1);
    if (head == "HKCR" || head == "HKEY_CLASSES_ROOT")
        *root = HKEY_CLASSES_ROOT;
    else if (head == "HKCU" || head == "HKEY_CURRENT_USER")
        *root = HKEY_CURRENT_USER;
    else if (head == "HKLM" || head == "HKEY_LOCAL_MACHINE")
        *root = HKEY_LOCAL_MACHINE;
    else if (head == "HKU" || head == "HKEY_USERS")
        *root = HKEY_USERS;
    else
        return false;
    return true;
}

// A key that cannot be opened is printed as "(no key)" with exit code 0, so a test can compare its
// absence like any other dump.
int Dump(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        std::printf("(no key)\n");
        return 0;
    }
    // A value name has at most 16383 characters; at two bytes each in a double-byte code page,
    // plus the terminator, that still fits.
    std::vector<char> name(32768);
    std::vector<unsigned char> data(1 << 20);
    for (DWORD i = 0;; ++i) {
        // Both sizes are in and out: the call replaces them with the lengths of the value it read,
        // so they must be set to the full buffer again each round.
        DWORD nameChars = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG status =
            RegEnumValueA(key, i, name.data(), &nameChars, nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS) break;
        std::printf("\"%s\" %lu", name.data(), static_cast<unsigned long>(type));
        // Prints exactly the stored bytes, with any terminator, as ` 31,00`; a value with no data
        // ends after its type.
        for (DWORD b = 0; b < size; ++b) std::printf("%s%02x", b ? "," : " ", data[b]);
        std::printf("\n");
    }
    RegCloseKey(key);
    return 0;
}

// Creates the key if it is missing and stores the bytes as given. No terminator is added, so a
// REG_SZ without one can be planted.
int Set(HKEY root, const std::string& path, const std::string& name, DWORD type,
        const std::string& hex) {
    std::vector<unsigned char> bytes;
    // Steps by three, two digits and a separator, which is the form Dump prints: `31,00` is read
    // at 0 and 3. Empty text gives a value with no data, and a lone last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
        bytes.push_back(
            static_cast<unsigned char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    HKEY key;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return 1;
    }
    const LONG status = RegSetValueExA(key, name == "@" ? "" : name.c_str(), 0, type, bytes.data(),
                                       static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : 1;
}

// The length -1 makes the first call count the terminator: `ab` gives 3, and the last step cuts it
// back to 2. If the conversion fails, the length is 0 and the result is an empty string.
std::wstring Wide(const std::string& utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);  // the terminator
    return wide;
}

// The reverse of Wide, with the same count: one letter that takes two UTF-8 bytes gives a length
// of 3 and a string of 2.
std::string Utf8(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

// Unlike Set, it takes digits with no separator: `6162` gives `ab`.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return bytes;
}

// Only the name and the text come as hex; the path is plain. An empty hexName sets the default
// value, and "@" has no special meaning here.
int SetWide(HKEY root, const std::string& path, const std::string& hexName,
            const std::string& hexText) {
    const std::string name = FromHex(hexName);
    const std::string text = FromHex(hexText);
    HKEY key;
    if (RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return 1;
    }
    // The size passed below is in bytes and includes the terminator: `ab` is stored as (2 + 1) * 2
    // = 6 bytes.
    const std::wstring data = Wide(text);
    const LONG status =
        RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1) * DWORD{sizeof(wchar_t)});
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : 1;
}

int DumpWide(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        std::printf("(no key)\n");
        return 0;
    }
    std::vector<wchar_t> name(16384);
    std::vector<wchar_t> data(1 << 16);
    for (DWORD i = 0;; ++i) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        // One element is held back, 65535 of 65536, so the terminator written after the call stays
        // inside the buffer even when a value fills all the rest.
        DWORD size = static_cast<DWORD>(data.size() - 1) * DWORD{sizeof(wchar_t)};
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, i, name.data(), &nameChars, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &size);
        if (status != ERROR_SUCCESS) break;
        // Stored text need not end with a terminator, and the buffer may still hold the tail of a
        // longer value from the round before.
        data[size / sizeof(wchar_t)] = L'\0';
        std::printf("\"%s\" = \"%s\"\n", Utf8(name.data()).c_str(), Utf8(data.data()).c_str());
    }
    RegCloseKey(key);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    HKEY root;
    std::string path;
    // The argument count is tested before argv is read, and SplitRoot comes last, so an unknown
    // root falls through to the usage text like an unknown command.
    if (argc >= 3 && !std::strcmp(argv[1], "dump") && SplitRoot(argv[2], &root, &path)) {
        return Dump(root, path);
    }
    if (argc >= 5 && !std::strcmp(argv[1], "set") && SplitRoot(argv[2], &root, &path)) {
        // Base 0 lets the type be written as 1 or 0x1. Without the hex argument the value is set
        // with no data.
        return Set(root, path, argv[3], static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0)),
                   argc >= 6 ? argv[5] : "");
    }
    if (argc >= 5 && !std::strcmp(argv[1], "setw") && SplitRoot(argv[2], &root, &path)) {
        return SetWide(root, path, argv[3], argv[4]);
    }
    if (argc >= 3 && !std::strcmp(argv[1], "dumpw") && SplitRoot(argv[2], &root, &path)) {
        return DumpWide(root, path);
    }
    if (argc >= 4 && !std::strcmp(argv[1], "link") && SplitRoot(argv[2], &root, &path)) {
        return klarix::testing::CreateRegistryLink(root, Wide(path).c_str(),
                                                   Wide(argv[3]).c_str()) == ERROR_SUCCESS
                   ? 0
                   : 1;
    }
    if (argc >= 3 && !std::strcmp(argv[1], "unlink") && SplitRoot(argv[2], &root, &path)) {
        return klarix::testing::DeleteRegistryLink(root, Wide(path).c_str()) == ERROR_SUCCESS ? 0
                                                                                              : 1;
    }
    // Exit code 2 is kept for a wrong command line, apart from the 1 of a registry call that
    // failed.
    std::fprintf(stderr,
                 "usage: regtool dump KEY | regtool set KEY NAME TYPE HEX | regtool setw KEY NAME "
                 "TEXT | regtool dumpw KEY | regtool link KEY TARGET | regtool unlink KEY\n");
    return 2;
}
