// Where the process starts: the program's own start-up code in place of the
// C runtime's (the program is linked with -nostartfiles, app/CMakeLists.txt).
//
// The runtime's start-up was over a fifth of the executable (10 KB of 45),
// and nearly all of it serves what this program does not have: command-line
// arguments and wildcards for main, thread-local storage and its callbacks,
// the table that patches data imported from DLLs at run time, the
// translation of processor faults into C signals, the x87 precision switch
// and the math error hook, and the unwind tables of all that. What the
// program does need is done here: the constructors of its static objects
// (the application object, and the stack protector's guard value) before
// WinMain, their destructors after it (through atexit, which the compiler
// calls to register them), and WinMain's result as the exit code. The C
// library the program calls (malloc and free) is msvcrt.dll's, which sets
// itself up when it is loaded.
//
// The link is made with --disable-auto-import: it fails if the program ever
// uses data from a DLL without declaring it imported, the one case that
// would need the runtime's patch table.
#include <windows.h>

#include <cstddef>

#include "boundary.h"

// The linker puts the static constructors between these two ends of the
// list (its default script for Windows images): a -1 first, a 0 last. The
// name is the linker's, reserved for the implementation as it should be.
using Constructor = void (*)();
extern "C" Constructor __CTOR_LIST__[];  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

void RunStaticConstructors() {
    // In the order the runtime's own start-up runs them: the last first.
    std::size_t count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    for (std::size_t i = count; i > 0; --i) __CTOR_LIST__[i]();
}

// What is to run at exit, registered by atexit: the destructors of static
// objects (the application object's; room for more).
using ExitHandler = void (*)();
constexpr std::size_t kMostExitHandlers = 32;
ExitHandler exitHandlers[kMostExitHandlers];
std::size_t exitHandlerCount = 0;

void RunExitHandlers() {
    // The last registered first, as exit does.
    while (exitHandlerCount > 0) exitHandlers[--exitHandlerCount]();
}

}  // namespace

// The C library's atexit, for this program's own start-up: the runtime's
// keeps its table in the start-up code this program replaces.
extern "C" int atexit(ExitHandler handler) {
    if (exitHandlerCount == kMostExitHandlers) return 1;  // full: the call fails, as it may
    exitHandlers[exitHandlerCount++] = handler;
    return 0;
}

// The image's entry point, the name the linker looks for in a Windows
// (GUI) program. The program reads its one argument with GetCommandLine and
// shows its dialog as dialogs are shown, so WinMain is given no command line
// and SW_SHOWDEFAULT (show as the starting process asked). The loader
// promises the entry point no more than a 4-byte aligned stack, while the
// compiler lays out frames for 16: the stack is aligned here once, as the
// runtime's own start-up does.
extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup() {
    RunStaticConstructors();
    char noCommandLine[] = "";
    const int exitCode =
        WinMain(::GetModuleHandleA(nullptr), nullptr, noCommandLine, SW_SHOWDEFAULT);
    RunExitHandlers();
    ::ExitProcess(static_cast<UINT>(exitCode));
}
