// The main dialog: two paragraphs of explanation, "Fix Registry" and "Exit",
// and the About item on the system menu.
#pragma once

#include "framework/framework.h"

class CRepairDlg : public CDialog {
public:
    explicit CRepairDlg(CWnd* parent = nullptr);

protected:
    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;
    // "Fix Registry" (and Enter): runs the Fix command; the dialog stays open.
    void OnOK() override;
    // "Exit", Esc and Close: ends the dialog and with it the program.
    void OnCancel() override;

    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();

    DECLARE_MESSAGE_MAP()

private:
    HICON m_hIcon;
};
