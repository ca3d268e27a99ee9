/*
 * Joins the system folder and the DLL's name in a fixed buffer, then loads and looks up.
 */
#include "system_library.h"

#include <windows.h>

#include <cstring>

namespace klarix {

void (*SystemFunctionAddress(const char* dll, const char* name))() {
    char path[MAX_PATH];
    const UINT folder = ::GetSystemDirectoryA(path, sizeof path);
    const std::size_t length = std::strlen(dll);
    // Counts the backslash and the terminator; a folder too long for the buffer reports the size
    // it needs, which fails here too.
    if (folder == 0 || folder + 1 + length + 1 > sizeof path) return nullptr;
    path[folder] = '\\';
    std::memcpy(path + folder + 1, dll, length + 1);
    HMODULE module = ::LoadLibraryA(path);
    if (!module) return nullptr;
    return reinterpret_cast<void (*)()>(::GetProcAddress(module, name));
}

}  // namespace klarix
