// winprobe's hook DLL: loaded by the system into the probed program when its
// thread takes a message; on winprobe's request it writes the system menu of
// the message's window into the shared block, one item a line.
#include "probe_hook.h"

#include <windows.h>

#include <cstdio>

namespace {

void WriteSystemMenu(HWND window) {
    HANDLE block = OpenFileMappingA(FILE_MAP_WRITE, FALSE, kSystemMenuBlock);
    if (!block) return;
    char* out = static_cast<char*>(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, 0));
    if (out) {
        int used = 0;
        auto room = [&] { return static_cast<size_t>(kSystemMenuBlockSize - used); };
        HMENU menu = GetSystemMenu(window, FALSE);
        const int count = menu ? GetMenuItemCount(menu) : -1;
        used += std::snprintf(out + used, room(), "count %d\n", count);
        for (int i = 0; i < count && room() > 512; ++i) {
            char text[256] = {};
            MENUITEMINFOA info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_ID;
            GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info);
            GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
            used += std::snprintf(out + used, room(), "item %d id=%#x %s %s\n", i, info.wID,
                                  (info.fType & MFT_SEPARATOR) ? "separator" : "string", text);
        }
        UnmapViewOfFile(out);
    }
    CloseHandle(block);
    if (HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, kSystemMenuDone)) {
        SetEvent(done);
        CloseHandle(done);
    }
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    static const UINT request = RegisterWindowMessageA(kSystemMenuRequest);
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && message->message == request) {
        WriteSystemMenu(message->hwnd);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
