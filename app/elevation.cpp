#include "elevation.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "framework/framework.h"
#include "repair_pass.h"
#include "scoped_handle.h"
#include "system_library.h"
#include "win32_registry.h"

namespace klarix {

namespace {

bool IsAdministratorsMember() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                    DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                    &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    const bool checked = ::CheckTokenMembership(nullptr, administrators, &member) != 0;
    ::FreeSid(administrators);
    return checked && member;
}

ElevationState TokenState() {
    ElevationState state;
    ScopedHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return state;
    // Windows XP knows neither of these classes: no UAC there.
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenElevationType, &type, sizeof type, &size) ||
        !::GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        return state;
    }
    Win32Registry registry;
    state.uac = !UacSwitchedOffByPolicy(registry);
    state.elevated = elevation.TokenIsElevated != 0;
    state.limited = type == TokenElevationTypeLimited;
    state.administrator = IsAdministratorsMember();
    return state;
}


}  // namespace

ElevationState QueryElevationState() {
    ElevationState state = TokenState();
#ifdef KLARIX_TEST_TOKEN_LIMITED
    // A test build: the token check says what an administrator's filtered
    // token says, wherever it runs (Wine runs every process elevated).
    state.uac = true;
    state.elevated = false;
    state.limited = true;
    state.administrator = true;
#endif
    return state;
}

std::uint32_t StartElevated(const char* sid) {
#ifdef KLARIX_TEST_RUNAS_DECLINED
    // A test build: stands in for a user who declines the prompt.
    (void)sid;
    return kErrorCancelled;
#else
    // The wide forms: the 8-bit name of a folder outside the code page
    // names no file.
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return ::GetLastError() ? ::GetLastError() : 1;
    wchar_t parameters[kMostSidChars + 32];
    if (!RelaunchParameters(sid, parameters, sizeof parameters / sizeof parameters[0])) return 1;
    using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
    using CoUninitializeFn = void(WINAPI*)();
    using ShellExecuteExFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
    const auto shellExecuteEx = SystemFunction<ShellExecuteExFn>("shell32.dll", "ShellExecuteExW");
    if (!shellExecuteEx) return ::GetLastError() ? ::GetLastError() : 1;
    const auto coInitializeEx = SystemFunction<CoInitializeExFn>("ole32.dll", "CoInitializeEx");
    const auto coUninitialize = SystemFunction<CoUninitializeFn>("ole32.dll", "CoUninitialize");
    // The shell may hand the verb to COM objects; it asks for an apartment.
    const HRESULT com = coInitializeEx && coUninitialize
                            ? coInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
                            : E_FAIL;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // No shell error boxes (the program shows its own) and no return before
    // the start is done, since the process ends right after.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";  // not "open": the worm redirects that one
    info.lpFile = path;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    const bool started = shellExecuteEx(&info) != 0;
    const DWORD error = started ? 0 : ::GetLastError();
    if (SUCCEEDED(com)) coUninitialize();
    return started ? 0 : (error ? error : 1);
#endif
}

void ShowRelaunchFailure(std::uint32_t status) {
    char systemText[512] = {};
    if (status != kErrorCancelled) {
        const DWORD length = ::FormatMessageA(
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, status, 0,
            systemText, sizeof systemText, nullptr);
        // The system's texts end with a line break.
        for (DWORD i = length; i > 0 && (systemText[i - 1] == '\r' || systemText[i - 1] == '\n');
             --i) {
            systemText[i - 1] = '\0';
        }
    }
    char message[1024];
    RelaunchFailureMessage(status, systemText, message, sizeof message);
    AfxMessageBox(message, MB_OK, 0);
}

}  // namespace klarix
