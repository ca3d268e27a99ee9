#include "repair_dlg.h"

#include "about_dlg.h"
#include "fix_command.h"
#include "minimized_icon.h"
#include "pass_completion.h"
#include "repair_app.h"
#include "resource.h"
#include "win32_registry.h"

namespace {

// The Fix command's messages go through the framework's message box.
class AfxFixMessageBox : public klarix::FixMessageBox {
public:
    void Show(const char* text) override { AfxMessageBox(text, MB_OK, 0); }
};

}  // namespace

BEGIN_MESSAGE_MAP(CRepairDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

CRepairDlg::CRepairDlg(CWnd* parent)
    : CDialog(IDD_REPAIR_DIALOG, parent), m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)) {}

// Exchanges nothing (the dialog's only controls are its two buttons); kept
// as the place a control's data would be exchanged.
void CRepairDlg::DoDataExchange(CDataExchange* exchange) {
    CDialog::DoDataExchange(exchange);
}

BOOL CRepairDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        CString aboutText;
        aboutText.LoadString(IDS_ABOUTBOX);
        if (!aboutText.IsEmpty()) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    return TRUE;  // the focus goes to the first control, "Fix Registry"
}

void CRepairDlg::OnOK() {
    klarix::Win32Registry registry;
    AfxFixMessageBox box;
    klarix::PassCompletion pass;
    klarix::OnFix(registry, box, &pass, theApp.RepairScope());
    // The first message speaks of the executable files' key alone: when the
    // pass behind it had to leave something, the user hears so, and what to do.
    if (!pass.Complete()) {
        CString text;
        text.LoadString(IDS_PASS_INCOMPLETE);
        AfxMessageBox(text, MB_OK, 0);
    }
}

// "&Exit", Esc and the system menu's Close: nothing to undo, so the dialog
// just ends, as the framework's own OnCancel ends it.
void CRepairDlg::OnCancel() {
    CDialog::OnCancel();
}

void CRepairDlg::OnSysCommand(UINT id, LPARAM lParam) {
    // The system keeps the low four bits of a system command for itself.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        (void)lParam;
        Default();
    }
}

// The dialog has no minimise box, but other means (the taskbar, a program)
// can still minimise it; its client area then shows the icon.
void CRepairDlg::OnPaint() {
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(&client);
    const int x = klarix::CentredIconOffset(client.right - client.left, iconWidth);
    const int y = klarix::CentredIconOffset(client.bottom - client.top, iconHeight);
    dc.DrawIcon(x, y, m_hIcon);
}

// The cursor shown while the minimised window is dragged.
HCURSOR CRepairDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}
