// Measures, inside Wine, how long programs take from process creation until
// their first top-level window is visible; closes each with IDCANCEL.
//
//   launch_timer <runs> <program.exe>...
//
// The programs are started in turn, `runs` rounds, so that drifts in the
// machine's load fall on all of them alike. Prints each program's median in
// milliseconds and every program's median against the last one's.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "windows_timing.h"

namespace {

using klarix::bench::Median;
using klarix::bench::Now;

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Milliseconds until the window showed, or a negative number on failure.
double TimeOneStart(const char* program) {
    char commandLine[MAX_PATH + 2];
    std::snprintf(commandLine, sizeof commandLine, "\"%s\"", program);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const double start = Now();
    if (!CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return -1;
    }
    Search search{info.dwProcessId, nullptr};
    double shown = -1;
    while (Now() - start < 20000) {
        EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            shown = Now() - start;
            break;
        }
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0) break;
        Sleep(1);
    }
    if (search.found) PostMessageA(search.found, WM_COMMAND, IDCANCEL, 0);
    if (WaitForSingleObject(info.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(info.hProcess, 1);
        shown = -1;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: launch_timer <runs> <program.exe>...\n");
        return 2;
    }
    const int runs = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    const int programs = argc - 2;
    std::vector<std::vector<double>> times(programs);
    TimeOneStart(argv[2]);  // a first start fills Wine's caches; not counted
    for (int round = 0; round < runs; ++round) {
        for (int p = 0; p < programs; ++p) {
            const double t = TimeOneStart(argv[2 + p]);
            if (t < 0) {
                std::fprintf(stderr, "launch_timer: %s showed no window\n", argv[2 + p]);
                return 1;
            }
            times[p].push_back(t);
        }
    }
    const double floor = Median(times[programs - 1]);
    for (int p = 0; p < programs; ++p) {
        const double median = Median(times[p]);
        std::printf("%-40s median %7.1f ms over %d starts, %.2f x %s\n", argv[2 + p], median, runs,
                    median / floor, argv[argc - 1]);
    }
    return 0;
}
