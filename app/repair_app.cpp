#include "repair_app.h"

#include "repair_dlg.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CRepairApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

// The one application object.
CRepairApp theApp;

BOOL CRepairApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();  // nothing to report either way

    CRepairDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();  // Exit, Esc and Close all end it; how is of no interest
    m_pMainWnd = nullptr;

    // No message pump: the application ends here.
    return FALSE;
}
