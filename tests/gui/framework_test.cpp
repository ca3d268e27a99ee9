// The dialog framework layer on real dialogs under Wine: how messages reach
// the object, what the standard commands do, deferred default handling,
// results returned directly, commands routed to the application object,
// string loading. Each dialog is scripted from its own OnInitDialog by
// posting messages to itself, so no input is needed.
#include "framework.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "resource.h"

namespace {

constexpr UINT kTemplate = 1;
// System commands the system does nothing with by default. The second one
// makes the dialog post itself OK: sent after a command whose default
// handling posts the dialog a Cancel, it lets that Cancel arrive first.
constexpr UINT kInertSystemCommand = 0x0020;
constexpr UINT kThenOk = 0x0030;

class TestApp : public CWinApp {
public:
    int helpCommands = 0;
    void OnHelpCommand() { ++helpCommands; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(ID_HELP, OnHelpCommand)
END_MESSAGE_MAP()

TestApp theTestApp;

class ProbeDialog : public CDialog {
public:
    ProbeDialog() : CDialog(kTemplate) {}

    std::function<void(ProbeDialog&)> script;  // run from OnInitDialog
    // Decides, for each system command, whether to ask for default handling.
    std::function<bool(ProbeDialog&, UINT)> systemCommand = [](ProbeDialog&, UINT) {
        return false;
    };
    HCURSOR dragIcon = nullptr;

    int initCalls = 0;
    LONG_PTR userSlotAtInit = 0;
    std::vector<BOOL> exchanges;
    std::vector<UINT> systemCommands;

    void Post(UINT message, WPARAM wParam, LPARAM lParam = 0) {
        ::PostMessageA(m_hWnd, message, wParam, lParam);
    }

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ++initCalls;
        userSlotAtInit = ::GetWindowLongPtrA(m_hWnd, DWLP_USER);
        if (script) script(*this);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* exchange) override {
        exchanges.push_back(exchange->m_bSaveAndValidate);
    }
    void OnSysCommand(UINT id, LPARAM) {
        if ((id & 0xFFF0) == kThenOk) {
            Post(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
            return;
        }
        systemCommands.push_back(id & 0xFFF0);
        if (systemCommand(*this, id & 0xFFF0)) Default();
    }
    HCURSOR OnQueryDragIcon() { return dragIcon; }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

TEST(CDialog, TheStandardCommandsEndTheDialog) {
    struct Case {
        const char* label;
        WPARAM command;
        INT_PTR result;
        std::vector<BOOL> exchanges;  // OK takes the data back; Cancel does not
    } const cases[] = {
        {"OK", MAKEWPARAM(IDOK, BN_CLICKED), IDOK, {FALSE, TRUE}},
        {"Cancel", MAKEWPARAM(IDCANCEL, BN_CLICKED), IDCANCEL, {FALSE}},
    };
    for (const Case& c : cases) {
        ProbeDialog dialog;
        dialog.script = [&](ProbeDialog& d) { d.Post(WM_COMMAND, c.command); };
        EXPECT_EQ(dialog.DoModal(), c.result) << c.label;
        EXPECT_EQ(dialog.initCalls, 1) << c.label;
        EXPECT_EQ(dialog.userSlotAtInit, reinterpret_cast<LONG_PTR>(&dialog)) << c.label;
        EXPECT_EQ(dialog.exchanges, c.exchanges) << c.label;
        EXPECT_EQ(dialog.m_hWnd, nullptr) << c.label << ": the window is gone";
    }
}

TEST(CDialog, ANotificationOfTheOkButtonIsNotACommand) {
    ProbeDialog dialog;
    dialog.script = [](ProbeDialog& d) {
        HWND ok = ::GetDlgItem(d.m_hWnd, IDOK);
        d.Post(WM_COMMAND, MAKEWPARAM(IDOK, BN_SETFOCUS), reinterpret_cast<LPARAM>(ok));
        d.Post(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST(CDialog, DefaultHandlingHappensOnlyWhenTheHandlerAsksForIt) {
    // Close on the system menu: with default handling the system turns it
    // into IDCANCEL; handled without it, nothing happens.
    for (bool asksForDefault : {true, false}) {
        ProbeDialog dialog;
        dialog.systemCommand = [=](ProbeDialog&, UINT) { return asksForDefault; };
        dialog.script = [](ProbeDialog& d) {
            d.Post(WM_SYSCOMMAND, SC_CLOSE);
            d.Post(WM_SYSCOMMAND, kThenOk);
        };
        EXPECT_EQ(dialog.DoModal(), asksForDefault ? IDCANCEL : IDOK) << asksForDefault;
        EXPECT_EQ(dialog.systemCommands, std::vector<UINT>{SC_CLOSE}) << asksForDefault;
    }
}

TEST(CDialog, ADefaultAskedForByAMessageWithinAHandlerStaysWithThatMessage) {
    // Close on the system menu is handled without default handling; while
    // its handler runs, the dialog is sent another system command that does
    // ask for it (as a nested modal loop or a call into the system may).
    // Had that request leaked to the Close still being handled, the system
    // would close the dialog.
    ProbeDialog dialog;
    dialog.systemCommand = [](const ProbeDialog& d, UINT id) {
        if (id != SC_CLOSE) return true;
        ::SendMessageA(d.m_hWnd, WM_SYSCOMMAND, kInertSystemCommand, 0);
        return false;
    };
    dialog.script = [](ProbeDialog& d) {
        d.Post(WM_SYSCOMMAND, SC_CLOSE);
        d.Post(WM_SYSCOMMAND, kThenOk);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.systemCommands, (std::vector<UINT>{SC_CLOSE, kInertSystemCommand}));
}

TEST(CDialog, QueryDragIconReturnsTheHandlersResultDirectly) {
    ProbeDialog dialog;
    dialog.dragIcon = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    LRESULT answer = 0;
    dialog.script = [&](ProbeDialog& d) {
        answer = ::SendMessageA(d.m_hWnd, WM_QUERYDRAGICON, 0, 0);
        d.EndDialog(IDCANCEL);
    };
    dialog.DoModal();
    EXPECT_EQ(answer, reinterpret_cast<LRESULT>(dialog.dragIcon));
}

TEST(CDialog, CommandsNoWindowHandlesGoToTheApplication) {
    theTestApp.helpCommands = 0;
    ProbeDialog dialog;
    dialog.script = [](ProbeDialog& d) {
        d.Post(WM_COMMAND, MAKEWPARAM(ID_HELP, 0));
        d.Post(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    };
    dialog.DoModal();
    EXPECT_EQ(theTestApp.helpCommands, 1);
}

TEST(CWnd, SetIconSendsBigThenSmallAndGetsThemBack) {
    ProbeDialog dialog;
    HICON big = ::LoadIconA(nullptr, MAKEINTRESOURCEA(32516));    // IDI_INFORMATION
    HICON small = ::LoadIconA(nullptr, MAKEINTRESOURCEA(32515));  // IDI_WARNING
    LRESULT gotBig = 0, gotSmall = 0;
    dialog.script = [&](ProbeDialog& d) {
        d.SetIcon(big, TRUE);
        d.SetIcon(small, FALSE);
        gotBig = ::SendMessageA(d.m_hWnd, WM_GETICON, ICON_BIG, 0);
        gotSmall = ::SendMessageA(d.m_hWnd, WM_GETICON, ICON_SMALL, 0);
        d.EndDialog(IDCANCEL);
    };
    dialog.DoModal();
    EXPECT_EQ(gotBig, reinterpret_cast<LRESULT>(big));
    EXPECT_EQ(gotSmall, reinterpret_cast<LRESULT>(small));
}

TEST(CMenu, AppendsAtTheEndOfTheSystemMenu) {
    ProbeDialog dialog;
    std::string last;
    UINT lastId = 0, separatorState = 0;
    dialog.script = [&](ProbeDialog& d) {
        CMenu* menu = d.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, 0x10, "&About");
        const int count = ::GetMenuItemCount(menu->m_hMenu);
        char text[64] = {};
        ::GetMenuStringA(menu->m_hMenu, count - 1, text, sizeof text, MF_BYPOSITION);
        last = text;
        lastId = ::GetMenuItemID(menu->m_hMenu, count - 1);
        separatorState = ::GetMenuState(menu->m_hMenu, count - 2, MF_BYPOSITION);
        d.EndDialog(IDCANCEL);
    };
    dialog.DoModal();
    EXPECT_EQ(last, "&About");
    EXPECT_EQ(lastId, 0x10u);
    EXPECT_TRUE(separatorState & MF_SEPARATOR);
}

TEST(CString, LoadStringWholeOrEmpty) {
    CString text;
    EXPECT_TRUE(text.LoadString(1));
    EXPECT_STREQ(text, "short");

    std::string tens;
    for (int i = 0; i < 30; ++i) tens += "0123456789";
    EXPECT_TRUE(text.LoadString(2));
    EXPECT_EQ(text.GetLength(), 300);
    EXPECT_EQ(std::string(text), tens) << "not cut at the first buffer";

    EXPECT_FALSE(text.LoadString(3));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_STREQ(text, "");
}

}  // namespace
