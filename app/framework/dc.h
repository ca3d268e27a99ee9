// Device contexts. CPaintDC brackets a WM_PAINT handler: BeginPaint when it is
// made, EndPaint when it goes out of scope, on every path.
#pragma once

#include "windows_api.h"

class CWnd;

class CDC {
public:
    HDC m_hDC = nullptr;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    ~CPaintDC();

    PAINTSTRUCT m_ps{};

private:
    HWND window_;
};
