// The one place the Windows headers are included, trimmed to what a dialog
// program needs. The 8-bit ("A") forms are used throughout, as the program's
// texts are 8-bit.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#undef UNICODE
#undef _UNICODE

#include <windows.h>
