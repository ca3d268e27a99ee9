// A program for the exe checks to read: built once as every Windows image is,
// and once with its hardening taken away, to show the checks would notice.
#ifdef PROBE_IMPORTS_DLL
extern "C" __declspec(dllimport) int ProbeValue();
#endif

int main() {
#ifdef PROBE_IMPORTS_DLL
    return ProbeValue();
#else
    return 0;
#endif
}
