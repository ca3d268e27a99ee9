// Loads a DLL by its bare name, as the system's own delay loads do, and
// prints the file it got: "plant_probe locked NAME" first restricts the
// search to the system folder the way the program does at start-up,
// "plant_probe open NAME" leaves the default search order, which looks in
// the program's folder first. The planting test uses it to show that a
// planted DLL is found when nothing stops it, and not once the search is
// locked.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "locked") == 0) {
        using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
        auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
        if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return 3;
    }
    const HMODULE module = LoadLibraryA(argv[2]);
    char path[MAX_PATH] = "(not loaded)";
    if (module) {
        GetModuleFileNameA(module, path, MAX_PATH);
        FreeLibrary(module);
    }
    std::printf("%s\n", path);
    return 0;
}
