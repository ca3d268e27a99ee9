// CDialog: a modal dialog from a template in the program's resources.
//
// DoModal hands the object to the system's dialog box call; the dialog
// procedure keeps it in the dialog's DWLP_USER slot from WM_INITDIALOG on and
// passes every message to the object's message map.
#pragma once

#include "wnd.h"

// What DoDataExchange is given: which way the data goes.
class CDataExchange {
public:
    BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CWnd* m_pDlgWnd;
};

class CDialog : public CWnd {
public:
    // `parent` null: the application's main window, if it has one, owns the
    // dialog (and is disabled while it runs).
    explicit CDialog(UINT templateId, CWnd* parent = nullptr)
        : templateId_(templateId), parent_(parent) {}
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog until it ends; its end code, or -1 if it could not be
    // created.
    virtual INT_PTR DoModal();

    // The framework's set-up: exchanges data into the controls. TRUE lets the
    // system give the focus to the first control.
    virtual BOOL OnInitDialog();

    // Command 1 (IDOK: the default button, Enter) and 2 (IDCANCEL: Esc, the
    // system menu's Close): both end the dialog, OK after taking the data back.
    virtual void OnOK();
    virtual void OnCancel();

    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }

protected:
    virtual void DoDataExchange(CDataExchange*) {}
    BOOL UpdateData(BOOL saveAndValidate);

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    CWnd* parent_;
};
