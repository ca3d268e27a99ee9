/*
 * Reaches the window's system menu and icons through m_hWnd.
 */
#include "wnd.h"

CMenu* CWnd::GetSystemMenu(BOOL revert) {
    systemMenu_.m_hMenu = ::GetSystemMenu(m_hWnd, revert);
    // With revert TRUE the system resets the menu and returns null.
    return systemMenu_.m_hMenu ? &systemMenu_ : nullptr;
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}
