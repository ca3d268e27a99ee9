// A program for the exe checks to read: built once as every Windows image is,
// once with its hardening taken away, and once as a program for Vista and
// later (a function XP lacks, a later subsystem version), to show the checks
// would notice.
#ifdef PROBE_IMPORTS_DLL
extern "C" __declspec(dllimport) int ProbeValue();
#endif
#ifdef PROBE_IMPORTS_VISTA
#include <windows.h>
#endif

int main() {
#ifdef PROBE_IMPORTS_DLL
    return ProbeValue();
#elif defined(PROBE_IMPORTS_VISTA)
    return ::GetTickCount64() == 0 ? 1 : 0;
#else
    return 0;
#endif
}
