// The application object: shows the main dialog and ends when it closes.
#pragma once

#include "framework/framework.h"

class CRepairApp : public CWinApp {
public:
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
