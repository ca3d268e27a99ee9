// The About box: product name, version and the maker's details.
#pragma once

#include "framework/framework.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

protected:
    void DoDataExchange(CDataExchange* exchange) override;
};
