// Message maps: each class that handles messages declares one, and the macros
// expand to a plain chain of tests in one virtual function, ending in the
// base class's map. There are no tables, thunks or per-thread handle maps: a
// dialog finds its object through the pointer stored in the window itself.
#pragma once

#include "windows_api.h"

// Anything that can receive messages or commands: windows and the
// application object (which sees the commands no window handled).
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;

    // The class's message map: true if it handled the message, with the
    // handler's result in `result`.
    virtual bool OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }
};

// A command is a button click, a menu item or an accelerator; the other
// notifications a control may send under the same message are not.
inline bool IsCommand(UINT message, WPARAM wParam, LPARAM lParam) {
    return message == WM_COMMAND && (HIWORD(wParam) == BN_CLICKED || lParam == 0);
}

#define DECLARE_MESSAGE_MAP() \
protected:                    \
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                              \
    bool theClass::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) { \
        using ThisMapBase = baseClass;                                                      \
        (void)wParam;                                                                       \
        (void)lParam;                                                                       \
        (void)result;

#define END_MESSAGE_MAP()                                           \
    return ThisMapBase::OnMessage(message, wParam, lParam, result); \
    }

#define ON_COMMAND(id, handler)                                         \
    if (IsCommand(message, wParam, lParam) && LOWORD(wParam) == (id)) { \
        handler();                                                      \
        result = 0;                                                     \
        return true;                                                    \
    }

#define ON_WM_SYSCOMMAND()                               \
    if (message == WM_SYSCOMMAND) {                      \
        OnSysCommand(static_cast<UINT>(wParam), lParam); \
        result = 0;                                      \
        return true;                                     \
    }

#define ON_WM_PAINT()          \
    if (message == WM_PAINT) { \
        OnPaint();             \
        result = 0;            \
        return true;           \
    }

#define ON_WM_QUERYDRAGICON()                                  \
    if (message == WM_QUERYDRAGICON) {                         \
        result = reinterpret_cast<LRESULT>(OnQueryDragIcon()); \
        return true;                                           \
    }
