// A function of a system DLL that only some runs need (the shell's, COM's):
// loaded when first asked for, not imported, so that the programs' plain
// start loads none of them. Loaded from the system folder by its full path,
// never searched for, and kept loaded: the programs are short-lived.
#pragma once

namespace klarix {

// The function's address, or null (the DLL or the function is missing).
void (*SystemFunctionAddress(const char* dll, const char* name))();

template <typename Function>
Function SystemFunction(const char* dll, const char* name) {
    return reinterpret_cast<Function>(SystemFunctionAddress(dll, name));
}

}  // namespace klarix
