/*
 * Makes a link key in two steps, first the key and then the value naming its target, and deletes
 * one through the native NtDeleteKey call on an open handle. Creation writes the same value name
 * that deletion looks for. Results come back as Win32 status codes.
 */
#include "win32_links.h"

#include <cwchar>

namespace klarix::testing {

namespace {

constexpr wchar_t kLinkValueName[] = L"SymbolicLinkValue";

}  // namespace

LONG CreateRegistryLink(HKEY root, const wchar_t* path, const wchar_t* target) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_CREATE_LINK,
                                  KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The target is stored without a terminator.
    status = RegSetValueExW(key, kLinkValueName, 0, REG_LINK, reinterpret_cast<const BYTE*>(target),
                            static_cast<DWORD>(std::wcslen(target)) * DWORD{sizeof(wchar_t)});
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) DeleteRegistryLink(root, path);
    return status;
}

LONG DeleteRegistryLink(HKEY root, const wchar_t* path) {
    using NtDeleteKeyFunction = LONG(WINAPI*)(HANDLE);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto deleteKey = ntdll ? reinterpret_cast<NtDeleteKeyFunction>(reinterpret_cast<void*>(
                                       GetProcAddress(ntdll, "NtDeleteKey")))
                                 : nullptr;
    if (!deleteKey) return ERROR_PROC_NOT_FOUND;
    HKEY key = nullptr;
    // Without REG_OPTION_OPEN_LINK the handle would refer to the target, and that key would be
    // deleted.
    LONG status = RegOpenKeyExW(root, path, REG_OPTION_OPEN_LINK, DELETE | KEY_QUERY_VALUE, &key);
    if (status != ERROR_SUCCESS) return status;
    if (RegQueryValueExW(key, kLinkValueName, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
        RegCloseKey(key);
        return ERROR_FILE_NOT_FOUND;  // not a link: not this function's to delete
    }
    // NtDeleteKey returns an NTSTATUS, not a Win32 code, so every nonzero result is reported as
    // ERROR_ACCESS_DENIED.
    status = deleteKey(key) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    RegCloseKey(key);
    return status;
}

}  // namespace klarix::testing
