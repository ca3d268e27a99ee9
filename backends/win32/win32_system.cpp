#include "win32_system.h"

#include <windows.h>
#include <sddl.h>

#include <cstring>

#include "scoped_handle.h"

namespace klarix {

bool RunsUnderWow64() {
    // Windows XP before its second service pack has no IsWow64Process, and
    // no 64-bit edition to run under either.
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel) return false;
    const auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64Process && isWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

AutorunLayout LiveAutorunLayout() {
    return RunsUnderWow64() ? AutorunLayout::Wow64 : AutorunLayout::OneView;
}

bool CurrentUserSid(char* sid, std::size_t capacity) {
    ScopedHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
    // A TOKEN_USER holds the SID right behind itself; SECURITY_MAX_SID_SIZE
    // (68 bytes: 15 subauthorities) holds any SID.
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size)) return false;
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        return false;
    }
    const std::size_t length = std::strlen(text);
    const bool fits = length < capacity;
    if (fits) std::memcpy(sid, text, length + 1);
    ::LocalFree(text);
    return fits;
}

}  // namespace klarix
