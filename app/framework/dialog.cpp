#include "dialog.h"

#include "boundary.h"
#include "win_app.h"

INT_PTR CDialog::DoModal() {
    HWND owner = parent_ ? parent_->m_hWnd : nullptr;
    if (!owner) {
        // The main window owns the dialogs shown while it is up; when the
        // main window is this dialog itself, it has no window yet and no owner.
        CWnd* main = AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr;
        if (main && main != this && main->m_hWnd && ::IsWindow(main->m_hWnd)) owner = main->m_hWnd;
    }
    return ::DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(templateId_), owner,
                             &CDialog::DialogProcedure, reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange{saveAndValidate, this};
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// CDialog's own message map: the two standard commands.
bool CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (IsCommand(message, wParam, lParam)) {
        switch (LOWORD(wParam)) {
            case IDOK:
                OnOK();
                result = 0;
                return true;
            case IDCANCEL:
                OnCancel();
                result = 0;
                return true;
        }
    }
    return CWnd::OnMessage(message, wParam, lParam, result);
}

// Messages whose result a dialog procedure returns itself instead of
// leaving it in DWLP_MSGRESULT.
static bool ReturnsResultDirectly(UINT message) {
    switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_INITDIALOG: return true;
    }
    return false;
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog();

    // Saved and restored, as a handler may run a nested modal loop that
    // brings this dialog other messages before it returns.
    const bool outerRequest = defaultRequested_;
    defaultRequested_ = false;
    LRESULT result = 0;
    bool handled = OnMessage(message, wParam, lParam, result);
    // Commands no window handled go to the application object.
    if (!handled && message == WM_COMMAND && AfxGetApp())
        handled = AfxGetApp()->OnMessage(message, wParam, lParam, result);
    const bool wantsDefault = defaultRequested_;
    defaultRequested_ = outerRequest;

    if (!handled || wantsDefault) return FALSE;
    if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK CDialog::DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* dialog;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrA(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
    } else {
        dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(window, DWLP_USER));
    }
    // Messages before WM_INITDIALOG (the font, creation) are the system's.
    if (!dialog) return FALSE;

    const INT_PTR answer = dialog->Dispatch(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(window, DWLP_USER, 0);
        dialog->m_hWnd = nullptr;
    }
    return answer;
}
