// winprobe: reads another program's windows back for the GUI tests.
//
//   winprobe wait <exe> <caption> <ms>   waits until a visible top-level window of
//                                        a process named <exe> has that caption
//                                        (a final * matches any rest); prints it
//                                        as `list` does
//   winprobe absent <exe> <caption> <ms> waits until no such window is shown
//   winprobe list <exe>                  every visible top-level window of <exe>
//                                        with its children, one line each
//   winprobe gone <exe> <ms>             waits until no process named <exe> runs
//   winprobe post <hwnd> <msg> <w> <l>   posts a message (numbers in any C base)
//   winprobe focus <hwnd>                the control id of the keyboard focus in
//                                        the window's thread
//   winprobe sysmenu <hwnd>              the window's system menu, one item a line
//
// Exit code 0 on success, 1 on a timeout, 2 on bad arguments.
#include <windows.h>
// Needs the types of windows.h.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probe_hook.h"

namespace {

std::vector<DWORD> ProcessesNamed(const char* exe) {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, exe) == 0) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

struct WindowSearch {
    const std::vector<DWORD>* processes;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    for (DWORD id : *search->processes) {
        if (id == process && IsWindowVisible(window)) search->found.push_back(window);
    }
    return TRUE;
}

std::vector<HWND> TopLevelWindowsOf(const std::vector<DWORD>& processes) {
    WindowSearch search{&processes, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string TextOf(HWND window) {
    char text[4096] = {};
    // WM_GETTEXT reaches into the other process; the timeout keeps a hung
    // program from hanging the probe.
    DWORD_PTR copied = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 2000, &copied);
    return text;
}

// Text in double quotes with \ " and control characters escaped.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Which of the system's message box icons the screen shows at `rect`: each is
// drawn onto the background colour found at the rectangle's corner and
// compared pixel by pixel with what the screen holds there.
std::string IconShownAt(const RECT& rect) {
    const int size = GetSystemMetrics(SM_CXICON);
    HDC screen = GetDC(nullptr);
    HDC shot = CreateCompatibleDC(screen);
    HDC drawn = CreateCompatibleDC(screen);
    HBITMAP shotBits = CreateCompatibleBitmap(screen, size, size);
    HBITMAP drawnBits = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ oldShot = SelectObject(shot, shotBits);
    HGDIOBJ oldDrawn = SelectObject(drawn, drawnBits);
    BitBlt(shot, 0, 0, size, size, screen, rect.left, rect.top, SRCCOPY);
    const COLORREF background = GetPixel(shot, 0, 0);
    bool blank = true;
    for (int y = 0; y < size && blank; ++y) {
        for (int x = 0; x < size && blank; ++x) blank = GetPixel(shot, x, y) == background;
    }

    struct Candidate {
        const char* name;
        LPCSTR id;
    } const candidates[] = {{"exclamation", IDI_EXCLAMATION},
                            {"hand", IDI_HAND},
                            {"question", IDI_QUESTION},
                            {"asterisk", IDI_ASTERISK}};
    // "other": something is drawn, but none of the system's icons.
    std::string best = blank ? "blank" : "other";
    long bestDiff = size * size / 10;  // a match leaves at most a tenth differing
    for (const Candidate& c : candidates) {
        HBRUSH brush = CreateSolidBrush(background);
        RECT all{0, 0, size, size};
        FillRect(drawn, &all, brush);
        DeleteObject(brush);
        DrawIcon(drawn, 0, 0, LoadIconA(nullptr, c.id));
        long diff = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) diff += GetPixel(shot, x, y) != GetPixel(drawn, x, y);
        }
        if (!blank && diff < bestDiff) {
            bestDiff = diff;
            best = c.name;
        }
    }
    SelectObject(shot, oldShot);
    SelectObject(drawn, oldDrawn);
    DeleteObject(shotBits);
    DeleteObject(drawnBits);
    DeleteDC(shot);
    DeleteDC(drawn);
    ReleaseDC(nullptr, screen);
    return best;
}

void PrintWindow(HWND window, const char* kind) {
    char className[256] = {};
    GetClassNameA(window, className, sizeof className);
    RECT rect{};
    GetWindowRect(window, &rect);
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    std::printf(
        "%s hwnd=%#lx id=%d class=%s style=%#lx exstyle=%#lx rect=%ld,%ld,%ld,%ld "
        "owner=%#lx text=%s",
        kind, static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)),
        static_cast<int>(static_cast<short>(GetDlgCtrlID(window))), className,
        static_cast<unsigned long>(style),
        static_cast<unsigned long>(GetWindowLongA(window, GWL_EXSTYLE)), rect.left, rect.top,
        rect.right - rect.left, rect.bottom - rect.top,
        static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(GetWindow(window, GW_OWNER))),
        Quoted(TextOf(window)).c_str());
    if (std::strcmp(kind, "child") == 0 && _stricmp(className, "Static") == 0 &&
        (style & SS_TYPEMASK) == SS_ICON) {
        std::printf(" icon=%s", IconShownAt(rect).c_str());
    }
    std::printf("\n");
}

void PrintTree(HWND window) {
    PrintWindow(window, "window");
    // Children in z-order, which for a dialog is template (and tab) order.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        PrintWindow(child, "child");
    }
}

int List(const char* exe) {
    for (HWND window : TopLevelWindowsOf(ProcessesNamed(exe))) PrintTree(window);
    std::fflush(stdout);
    return 0;
}

bool CaptionMatches(const std::string& text, const std::string& pattern) {
    if (!pattern.empty() && pattern.back() == '*') {
        return text.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    }
    return text == pattern;
}

HWND FindShown(const char* exe, const char* caption) {
    for (HWND window : TopLevelWindowsOf(ProcessesNamed(exe))) {
        if (CaptionMatches(TextOf(window), caption)) return window;
    }
    return nullptr;
}

int Absent(const char* exe, const char* caption, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        if (!FindShown(exe, caption)) return 0;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    std::fprintf(stderr, "winprobe: window \"%s\" of %s still shown\n", caption, exe);
    return 1;
}

int Wait(const char* exe, const char* caption, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        if (HWND window = FindShown(exe, caption)) {
            // A moment for the window to finish painting before it is read.
            Sleep(150);
            PrintTree(window);
            std::fflush(stdout);
            return 0;
        }
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    std::fprintf(stderr, "winprobe: no window \"%s\" of %s\n", caption, exe);
    List(exe);
    return 1;
}

int Gone(const char* exe, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        if (ProcessesNamed(exe).empty()) return 0;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    std::fprintf(stderr, "winprobe: %s still runs\n", exe);
    return 1;
}

HWND HandleFrom(const char* text) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoul(text, nullptr, 0)));
}

// The window's system menu, read inside its own process by the hook DLL,
// which is found beside winprobe.exe.
int SystemMenu(HWND window) {
    char dllPath[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, dllPath, MAX_PATH);
    char* slash = std::strrchr(dllPath, '\\');
    if (length == 0 || length >= MAX_PATH || !slash) return 2;
    // The DLL's name is longer than winprobe.exe's: it must still fit.
    static constexpr char kHookName[] = "probe_hook.dll";
    if (static_cast<std::size_t>(slash + 1 - dllPath) + sizeof kHookName > sizeof dllPath) return 2;
    std::memcpy(slash + 1, kHookName, sizeof kHookName);
    HMODULE dll = LoadLibraryA(dllPath);
    auto hook = dll ? reinterpret_cast<HOOKPROC>(
                          reinterpret_cast<void (*)()>(GetProcAddress(dll, "GetMessageHook")))
                    : nullptr;
    if (!hook) {
        std::fprintf(stderr, "winprobe: cannot load %s\n", dllPath);
        if (dll) FreeLibrary(dll);
        return 2;
    }
    HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      kSystemMenuBlockSize, kSystemMenuBlock);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, kSystemMenuDone);
    char* shared = static_cast<char*>(MapViewOfFile(block, FILE_MAP_READ, 0, 0, 0));
    HHOOK installed =
        SetWindowsHookExA(WH_GETMESSAGE, hook, dll, GetWindowThreadProcessId(window, nullptr));
    int status = 1;
    if (installed && shared && done) {
        PostMessageA(window, RegisterWindowMessageA(kSystemMenuRequest), 0, 0);
        if (WaitForSingleObject(done, 5000) == WAIT_OBJECT_0) {
            std::fputs(shared, stdout);
            status = 0;
        } else {
            std::fprintf(stderr, "winprobe: the system menu was not read\n");
        }
    }
    if (installed) UnhookWindowsHookEx(installed);
    if (shared) UnmapViewOfFile(shared);
    if (done) CloseHandle(done);
    if (block) CloseHandle(block);
    FreeLibrary(dll);
    return status;
}

int Focus(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus) {
        std::fprintf(stderr, "winprobe: no focus\n");
        return 1;
    }
    std::printf("focus id=%d\n",
                static_cast<int>(static_cast<short>(GetDlgCtrlID(info.hwndFocus))));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 3) return List(argv[2]);
    if (command == "wait" && argc == 5)
        return Wait(argv[2], argv[3], std::strtoul(argv[4], nullptr, 0));
    if (command == "absent" && argc == 5)
        return Absent(argv[2], argv[3], std::strtoul(argv[4], nullptr, 0));
    if (command == "gone" && argc == 4) return Gone(argv[2], std::strtoul(argv[3], nullptr, 0));
    if (command == "focus" && argc == 3) return Focus(HandleFrom(argv[2]));
    if (command == "sysmenu" && argc == 3) return SystemMenu(HandleFrom(argv[2]));
    if (command == "post" && argc == 6) {
        return PostMessageA(HandleFrom(argv[2]), std::strtoul(argv[3], nullptr, 0),
                            std::strtoul(argv[4], nullptr, 0),
                            static_cast<LPARAM>(std::strtol(argv[5], nullptr, 0)))
                   ? 0
                   : 1;
    }
    // A message handled before winprobe returns: what it did can be looked
    // at straight away, without waiting for it to happen.
    if (command == "send" && argc == 6) {
        DWORD_PTR result = 0;
        return SendMessageTimeoutA(HandleFrom(argv[2]), std::strtoul(argv[3], nullptr, 0),
                                   std::strtoul(argv[4], nullptr, 0),
                                   static_cast<LPARAM>(std::strtol(argv[5], nullptr, 0)),
                                   SMTO_ABORTIFHUNG, 10000, &result)
                   ? 0
                   : 1;
    }
    std::fprintf(stderr, "usage: winprobe list|wait|gone|post|send|sysmenu ...\n");
    return 2;
}
