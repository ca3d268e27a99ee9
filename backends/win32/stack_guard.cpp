// The stack protector's guard value and what happens when a check fails, for
// both programs, in place of the compiler's own (libssp). Its set-up asks
// CryptGenRandom for the value, which loads a cryptographic provider (rsaenh,
// crypt32 and bcrypt) into a program that needs none of them, and its failure
// path writes through the C library's file calls. Here the value comes from
// RtlGenRandom (advapi32's SystemFunction036, which Windows XP has), mixed
// with what changes from one start to the next, and a failed check ends the
// process at once, as the compiler's own checks do on Windows.
//
// Linked into each program as an object of its own, so that the linker never
// takes libssp's definitions of these symbols (and with them its set-up).
#include <windows.h>

#include <cstdint>

extern "C" {

// Read by the prologue and the epilogue of every protected function. Until
// the set-up below has run it holds a fixed value whose zero, newline and
// 0xff bytes end most string copies early.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
std::uintptr_t __stack_chk_guard = 0xff0a0000U;

// A protected function's frame was overwritten, or a checked string function
// (_FORTIFY_SOURCE) was asked to write past its buffer: nothing in the
// process can be trusted any more, so it ends here with the status Windows
// uses for this, without running any of its own code on the way. (The
// attribute in GNU form: the C library's headers declare __chk_fail first.)
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
__attribute__((noreturn)) void __stack_chk_fail() {
    ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}

__attribute__((noreturn)) void __chk_fail() {
    __stack_chk_fail();
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

}  // extern "C"

namespace {

using GenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);

// The full path of a DLL in the system folder, or false if it does not fit.
__attribute__((no_stack_protector)) bool SystemPath(const wchar_t* dll, wchar_t (&path)[MAX_PATH]) {
    const UINT folder = ::GetSystemDirectoryW(path, MAX_PATH);
    if (folder == 0 || folder >= MAX_PATH) return false;
    UINT at = folder;
    path[at++] = L'\\';
    for (; *dll; ++dll) {
        if (at + 1 >= MAX_PATH) return false;
        path[at++] = *dll;
    }
    path[at] = L'\0';
    return true;
}

// RtlGenRandom, or null. Both programs import advapi32, so it is loaded
// already; otherwise it is loaded from the system folder, never searched
// for. From Windows 7 on its SystemFunction036 is forwarded to
// cryptbase.dll, which the forward would look for along the search path,
// the program's own folder first: loaded here by its full path (where it
// exists), the forward finds it loaded. Either DLL's own imports are looked
// for in the system folder, not the program's.
__attribute__((no_stack_protector)) GenRandomFn RandomFunction() {
    wchar_t path[MAX_PATH];
    HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll");
    if (!advapi) {
        if (!SystemPath(L"advapi32.dll", path)) return nullptr;
        advapi = ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!advapi) return nullptr;
    }
    if (!SystemPath(L"cryptbase.dll", path)) return nullptr;
    if (::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES &&
        !::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        return nullptr;  // there but not loaded: the forward is not risked
    }
    return reinterpret_cast<GenRandomFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(advapi, "SystemFunction036")));
}

// Before the program's own static constructors. Never protected itself: its
// frame would be checked against the value it has just replaced.
__attribute__((constructor(101), no_stack_protector)) void SetUpStackGuard() {
    // What differs from one start to the next even without a random source:
    // the time, the process and thread, the performance counter, and where
    // the stack and the image were placed (ASLR).
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    std::uintptr_t value = now.dwLowDateTime ^ now.dwHighDateTime;
    value ^= ::GetCurrentProcessId() ^ (std::uintptr_t{::GetCurrentThreadId()} << 16);
    value ^= static_cast<std::uintptr_t>(counter.LowPart) ^ counter.HighPart;
    value ^= reinterpret_cast<std::uintptr_t>(&now) ^ reinterpret_cast<std::uintptr_t>(&value);
    value ^= reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
    std::uintptr_t random = 0;
    if (GenRandomFn genRandom = RandomFunction(); genRandom && genRandom(&random, sizeof random)) {
        value ^= random;
    }
    // A zero byte first, as the fixed value has: a string overflow that
    // reaches the guard then cannot write it back unchanged.
    value &= ~std::uintptr_t{0xff};
    if (value == 0) value = 0xff0a0000U;
    __stack_chk_guard = value;
}

}  // namespace
