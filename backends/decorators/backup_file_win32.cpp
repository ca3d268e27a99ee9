#include <windows.h>

#include <string>

#include "backup_file.h"
#include "device_name.h"
#include "unicode_text.h"

namespace klarix::decorators {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::string Utf8(const char16_t* text, std::size_t length) {
    std::string out;
    Utf8FromUtf16(std::u16string_view(text, length), &out);
    return out;
}

// The path as Windows resolves it (GetFullPathNameW): relative parts, the
// current folder, every spelling of a prefix; empty if it cannot be had.
std::string FullPath(const std::u16string& path) {
    std::u16string full(MAX_PATH, u'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = ::GetFullPathNameW(Wide(path), static_cast<DWORD>(full.size()),
                                                reinterpret_cast<wchar_t*>(full.data()), nullptr);
        if (length == 0) return {};
        if (length < full.size()) return Utf8(full.data(), length);
        full.assign(length + 1, u'\0');  // the room it needs, the terminator included
    }
    return {};
}

// The system's own text for `error`, in UTF-8 and without its line break.
std::string SystemText(DWORD error) {
    wchar_t text[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, text, sizeof text / sizeof text[0], nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.')) {
        --length;
    }
    if (length == 0) return "error " + std::to_string(error);
    return Utf8(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace

std::string RefusedBackupPath(const std::string& path) {
    const std::u16string wide = Utf16FromUtf8(path);
    if (path.empty() || wide.find(u'\0') != std::u16string::npos) return "the name is empty";
    if (InDeviceNamespace(path, FullPath(wide))) return "the name is a device's, not a file's";
    // Something that is there already must be a file: a folder cannot be
    // replaced, and a device would swallow the backup.
    const DWORD attributes = ::GetFileAttributesW(Wide(wide));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return "it is not a regular file";
    }
    return {};
}

bool BackupFile::Create(const std::string& path, std::string* error) {
    Close();
    *error = RefusedBackupPath(path);
    if (!error->empty()) return false;
    HANDLE file = ::CreateFileW(Wide(Utf16FromUtf8(path)), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = SystemText(::GetLastError());
        return false;
    }
    handle_ = file;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        *error = "it is not a regular file";
        Close();
        return false;
    }
    return true;
}

bool BackupFile::Write(std::string_view text) {
    while (handle_ && !text.empty()) {
        DWORD written = 0;
        const DWORD chunk = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
        if (!::WriteFile(handle_, text.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return handle_ != nullptr;
}

bool BackupFile::Close() {
    if (!handle_) return true;
    const bool ok = ::CloseHandle(handle_) != 0;
    handle_ = nullptr;
    return ok;
}

}  // namespace klarix::decorators
