// The program's entry point: runs the global application object.
#include "boundary.h"
#include "win_app.h"

namespace {

// The program is run elevated from a downloads folder full of other files; a
// DLL there named like a system one must never be loaded by a later
// LoadLibrary (the system's own delay loads included). Where the system
// allows it, DLLs come from the system folder only; older systems at least
// drop the current folder from the search.
void LockDllSearchPath() {
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    using SetDllDirectoryFn = BOOL(WINAPI*)(LPCSTR);
    // Reached through GetProcAddress because older systems lack these calls
    // and a direct import would keep the program from starting there.
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    auto setDirectory = reinterpret_cast<SetDllDirectoryFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetDllDirectoryA")));
    if (setDirectory) setDirectory("");
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    LockDllSearchPath();
    return RunApplication(instance);
}
