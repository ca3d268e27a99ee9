// The floor VorbelKlarix's start-up is measured against: the least Win32
// program this toolchain builds that shows one dialog from a template.
#include <windows.h>

static INT_PTR CALLBACK BareDialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(window, LOWORD(wParam));
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    DialogBoxParamA(instance, MAKEINTRESOURCEA(1), nullptr, BareDialogProcedure, 0);
    return 0;
}
