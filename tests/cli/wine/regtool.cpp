// Test helper for the Wine tests of klarix: dumps a key's values byte for
// byte (through the same 8-bit functions klarix uses), and plants values
// with exact bytes, which `reg add` cannot do.
//
//   regtool dump ROOT\path          one line per value: "name" type hex-bytes
//   regtool set ROOT\path name type hex-bytes   (name "@" is the default value)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
    else
        return false;
    return true;
}

int Dump(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        std::printf("(no key)\n");
        return 0;
    }
    std::vector<char> name(32768);
    std::vector<unsigned char> data(1 << 20);
    for (DWORD i = 0;; ++i) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG status =
            RegEnumValueA(key, i, name.data(), &nameChars, nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS) break;
        std::printf("\"%s\" %lu", name.data(), static_cast<unsigned long>(type));
        for (DWORD b = 0; b < size; ++b) std::printf("%s%02x", b ? "," : " ", data[b]);
        std::printf("\n");
    }
    RegCloseKey(key);
    return 0;
}

int Set(HKEY root, const std::string& path, const std::string& name, DWORD type,
        const std::string& hex) {
    std::vector<unsigned char> bytes;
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

}  // namespace

int main(int argc, char** argv) {
    HKEY root;
    std::string path;
    if (argc >= 3 && !std::strcmp(argv[1], "dump") && SplitRoot(argv[2], &root, &path)) {
        return Dump(root, path);
    }
    if (argc >= 5 && !std::strcmp(argv[1], "set") && SplitRoot(argv[2], &root, &path)) {
        return Set(root, path, argv[3], static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0)),
                   argc >= 6 ? argv[5] : "");
    }
    std::fprintf(stderr, "usage: regtool dump KEY | regtool set KEY NAME TYPE HEX\n");
    return 2;
}
