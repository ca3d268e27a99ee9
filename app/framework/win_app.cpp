#include "win_app.h"

#include <cstdlib>

#include "application_title.h"

namespace {
CWinApp* theApplication = nullptr;

// The string a program may define to title itself.
constexpr UINT kApplicationTitleString = 0xE000;
}  // namespace

CWinApp::CWinApp() {
    // Global objects are made before the entry point runs; only the first
    // application object counts.
    if (!theApplication) theApplication = this;
}

CWinApp::~CWinApp() {
    if (theApplication == this) theApplication = nullptr;
}

CWinApp* AfxGetApp() {
    return theApplication;
}

HINSTANCE AfxGetInstanceHandle() {
    return theApplication && theApplication->m_hInstance ? theApplication->m_hInstance
                                                         : ::GetModuleHandleA(nullptr);
}

HICON CWinApp::LoadIcon(UINT id) const {
    return ::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(id));
}

void CWinApp::ReadApplicationTitle() {
    m_pszAppName = title_;
    if (::LoadStringA(m_hInstance, kApplicationTitleString, title_, sizeof title_) > 0) return;
    // Room for the longest path Windows knows; a truncated path could end in
    // the middle of a directory name, so it is not trusted. Without a
    // readable path the title stays empty.
    title_[0] = '\0';
    constexpr DWORD kLongestPath = 32768;
    char* path = static_cast<char*>(std::malloc(kLongestPath));
    if (!path) return;
    const DWORD length = ::GetModuleFileNameA(nullptr, path, kLongestPath);
    if (length > 0 && length < kLongestPath) {
        path[length] = '\0';
        klarix::ApplicationTitleFromPath(path, title_, sizeof title_);
    }
    std::free(path);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT /*helpId*/) {
    if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
    CWinApp* app = AfxGetApp();
    HWND owner = nullptr;
    if (app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd && ::IsWindow(app->m_pMainWnd->m_hWnd))
        owner = app->m_pMainWnd->m_hWnd;
    const char* title = app ? app->m_pszAppName : "";
    return ::MessageBoxA(owner, text, title, type);
}

int RunApplication(HINSTANCE instance) {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->m_hInstance = instance;
    app->ReadApplicationTitle();
    app->InitInstance();
    return app->ExitInstance();
}
