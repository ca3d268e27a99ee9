// Resource identifiers, one block per kind. Shared by the resource script and
// the program; the check at the end keeps any two from colliding.
#pragma once

// Dialogs.
#define IDD_ABOUTBOX 100
#define IDD_REPAIR_DIALOG 102

// Strings.
#define IDS_ABOUTBOX 101
#define IDS_PASS_INCOMPLETE 103

// Icons.
#define IDR_MAINFRAME 128
#define IDI_ABOUT 131

// System-menu commands (the low four bits are the system's).
#define IDM_ABOUTBOX 0x0010

// Framework commands.
#define ID_HELP 0xE146

#ifndef RC_INVOKED
namespace klarix::resource_ids {
inline constexpr int kAll[] = {IDD_ABOUTBOX, IDD_REPAIR_DIALOG, IDS_ABOUTBOX, IDS_PASS_INCOMPLETE,
                               IDR_MAINFRAME, IDI_ABOUT,   IDM_ABOUTBOX,      ID_HELP};
constexpr bool AllDistinct() {
    for (int a : kAll) {
        int seen = 0;
        for (int b : kAll) seen += (a == b);
        if (seen != 1) return false;
    }
    return true;
}
static_assert(AllDistinct(), "two resource identifiers collide");
}  // namespace klarix::resource_ids
#endif
