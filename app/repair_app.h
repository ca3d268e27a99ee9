// The application object: shows the main dialog and ends when it closes.
#pragma once

#include "framework/framework.h"
#include "repair_pass.h"

class CRepairApp : public CWinApp {
public:
    BOOL InitInstance() override;

    // What Fix reaches on this system, learnt at start.
    const klarix::RepairScope& RepairScope() const { return m_scope; }

    DECLARE_MESSAGE_MAP()

private:
    // False if this instance is to end at once (another one was started
    // with administrator rights, or that failed and the user was told).
    bool StartWithRightsToRepair();

    klarix::RepairScope m_scope;
    char m_startingUser[klarix::kMostSidChars + 1] = {};
};

// The one application object.
extern CRepairApp theApp;
