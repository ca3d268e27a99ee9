// Linked with the programs' own stack guard (backends/win32/stack_guard.cpp)
// for stack_guard_test.py to run:
//   stack_guard_probe guard        prints the guard value it started with
//   stack_guard_probe smash        overwrites a protected frame past its end
//   stack_guard_probe copy         asks a checked copy to write past a buffer
//   stack_guard_probe run MODE     runs itself with MODE and prints the exit
//                                  code it ended with, in full (Wine passes
//                                  on only its low byte)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" std::uintptr_t
    __stack_chk_guard;  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// A frame the stack protector guards (it holds an array), written past its
// end through a pointer the compiler cannot see through.
__attribute__((noinline)) int Smash(int count) {
    char buffer[8] = {};
    volatile char* cursor = buffer;
    for (int i = 0; i < count; ++i) cursor[i] = 'x';
    return buffer[0];
}

// A copy that _FORTIFY_SOURCE checks against the size of its target.
__attribute__((noinline)) int Copy(const char* text) {
    char buffer[8];
    // The overflow is the test.
    std::strcpy(buffer, text);  // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
    return buffer[0];
}

int Run(const char* mode) {
    char self[MAX_PATH] = {};
    if (!::GetModuleFileNameA(nullptr, self, MAX_PATH)) return 2;
    char line[MAX_PATH + 32];
    std::snprintf(line, sizeof line, "\"%s\" %s", self, mode);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(self, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return 2;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    std::printf("exit 0x%08lx\n", static_cast<unsigned long>(code));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "guard") == 0) {
        std::printf("guard 0x%08lx\n", static_cast<unsigned long>(__stack_chk_guard));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "smash") == 0) return Smash(64);
    if (argc == 2 && std::strcmp(argv[1], "copy") == 0) return Copy(argv[0]);
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return Run(argv[2]);
    return 2;
}
