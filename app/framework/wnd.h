// CWnd: a window the program has a handle to, with the few calls it makes.
#pragma once

#include "menu.h"
#include "message_map.h"
#include "windows_api.h"

class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    // The window's system menu, or null. The object is the window's own and
    // stays valid while the window exists.
    CMenu* GetSystemMenu(BOOL revert);

    // WM_SETICON: big (TRUE) or small (FALSE); returns the previous icon.
    HICON SetIcon(HICON icon, BOOL big);

    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }

    // Default handling of the message being handled. A dialog's default
    // handling is the system's dialog procedure, which called ours: it cannot
    // be called from inside without coming back here, so the request is
    // noted and carried out when the handler returns, by reporting the
    // message as not handled.
    LRESULT Default() {
        defaultRequested_ = true;
        return 0;
    }

protected:
    bool defaultRequested_ = false;

private:
    CMenu systemMenu_;
};
