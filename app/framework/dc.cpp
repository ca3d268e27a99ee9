/*
 * Begins and ends painting on one copied handle, even if the window's m_hWnd is cleared meanwhile.
 */
#include "dc.h"

#include "wnd.h"

CPaintDC::CPaintDC(CWnd* window) : window_(window->m_hWnd) {
    m_hDC = ::BeginPaint(window_, &m_ps);
}

CPaintDC::~CPaintDC() {
    ::EndPaint(window_, &m_ps);
}
