// CMenu: a menu handle the program adds items to. It does not own the menu:
// the only menu the program touches is a window's system menu, which the
// system destroys with the window.
#pragma once

#include "windows_api.h"

class CMenu {
public:
    HMENU m_hMenu = nullptr;

    // Adds an item at the end: MF_SEPARATOR, or MF_STRING with a command id
    // and its text.
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr) {
        return ::AppendMenuA(m_hMenu, flags, id, text);
    }
};
