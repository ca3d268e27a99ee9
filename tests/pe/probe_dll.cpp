// A DLL of the build's own: importing it is what the exe checks refuse.
extern "C" __declspec(dllexport) int ProbeValue() {
    return 0;
}
