// A program that does nothing but carry the resources, so that they can be
// read back before, and apart from, the real program.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return 0;
}
