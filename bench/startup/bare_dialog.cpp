// The floor VorbelKlarix's start-up is measured against: the least Win32
// program this toolchain builds that shows one dialog from a template.
#include <windows.h>

// The template shown: the bare one, or (bare_dialog_template) VorbelKlarix's
// own main dialog.
#ifdef BARE_DIALOG_OF_THE_PROGRAM
#include "resource.h"
#define BARE_DIALOG_ID IDD_REPAIR_DIALOG
#else
#define BARE_DIALOG_ID 1
#endif

static INT_PTR CALLBACK BareDialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(window, LOWORD(wParam));
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    DialogBoxParamA(instance, MAKEINTRESOURCEA(BARE_DIALOG_ID), nullptr, BareDialogProcedure, 0);
    return 0;
}
