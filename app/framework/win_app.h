// CWinApp: the application object. The program defines exactly one, as a
// global; the entry point finds it and calls InitInstance.
#pragma once

#include "wnd.h"

class CWinApp : public CCmdTarget {
public:
    // The title is not given here: it comes from the executable's name.
    CWinApp();
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The application's start. TRUE would ask for a message pump, which this
    // layer does not have: the program's only loops are its modal dialogs',
    // so either answer ends the application once InitInstance returns.
    virtual BOOL InitInstance() { return FALSE; }
    // The exit code of the process.
    virtual int ExitInstance() { return 0; }

    // An icon of the program's resources, at the system's large-icon size.
    // Icons loaded this way are the system's to free.
    HICON LoadIcon(UINT id) const;

    // Would give controls the 3-D look where the system lacks it; every
    // system since Windows 95 and NT 4.0 draws its controls in 3-D itself,
    // so there is nothing to do. FALSE: no 3-D support was loaded.
    BOOL Enable3dControlsStatic() { return FALSE; }

    // The Help command (ID_HELP). The program ships no help file and its
    // dialogs have no Help button, so there is nothing to open.
    void OnHelp() {}

    HINSTANCE m_hInstance = nullptr;
    // The application's title: string 0xE000 if the program has one, else
    // the executable's file name without its extension.
    LPCSTR m_pszAppName = "";
    // The window that owns the program's message boxes and other dialogs.
    CWnd* m_pMainWnd = nullptr;

private:
    friend int RunApplication(HINSTANCE instance);
    void ReadApplicationTitle();
    char title_[MAX_PATH] = {};
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();

// Would let dialogs host OLE controls. None of the program's dialogs holds
// one, so this layer has no control container and the call does nothing.
inline void AfxEnableControlContainer() {}

// A modal message box owned by the main window and titled with the
// application title; with no icon style in `type`, the exclamation icon.
// `helpId` would name a help topic; there is no help file, so it is unused.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);

// The entry point's work: the global application object's life from
// InitInstance to ExitInstance. Returns the process's exit code.
int RunApplication(HINSTANCE instance);
