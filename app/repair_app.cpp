#include "repair_app.h"

#include <cstring>

#include "elevation.h"
#include "repair_dlg.h"
#include "resource.h"
#include "starting_user.h"
#include "wide_arguments.h"
#include "win32_registry.h"
#include "win32_system.h"

BEGIN_MESSAGE_MAP(CRepairApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CRepairApp theApp;

BOOL CRepairApp::InitInstance() {
    // Before any window: an instance without the rights to repair starts
    // one with them and ends.
    if (!StartWithRightsToRepair()) return FALSE;

    AfxEnableControlContainer();
    Enable3dControlsStatic();  // nothing to report either way

    CRepairDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();  // Exit, Esc and Close all end it; how is of no interest
    m_pMainWnd = nullptr;

    // No message pump: the application ends here.
    return FALSE;
}

bool CRepairApp::StartWithRightsToRepair() {
    // The only arguments the program takes: the relaunch switch and the SID
    // of the user who started the first instance, passed by that instance.
    // Anything else (a file dropped on the program or on its launcher, which
    // passes its arguments on) is a start like one without arguments.
    char argument[klarix::kMostSidChars + 1];
    bool relaunched = false;
    {
        const klarix::WideArguments arguments;
        relaunched = klarix::ReadRelaunchArguments(arguments.Count(), arguments.Values(), argument,
                                                   sizeof argument);
    }

    char ownSid[klarix::kMostSidChars + 1];
    const bool knowsOwnSid = klarix::CurrentUserSid(ownSid, sizeof ownSid);
    if (klarix::DecideStart(klarix::QueryElevationState(), relaunched) ==
        klarix::StartDecision::StartElevated) {
        const std::uint32_t status = klarix::StartElevated(knowsOwnSid ? ownSid : "");
        if (status != 0) klarix::ShowRelaunchFailure(status);
        return false;
    }

    m_scope.autorun = klarix::LiveAutorunLayout();
    klarix::Win32Registry registry;
    const bool sidGiven = relaunched && argument[0] != '\0';
    if (sidGiven && klarix::JudgeStartingUser(registry, argument, knowsOwnSid ? ownSid : nullptr) ==
                        klarix::StartingUser::Accepted) {
        std::memcpy(m_startingUser, argument, std::strlen(argument) + 1);
        m_scope.startingUserSid = m_startingUser;
    }
    return true;
}
