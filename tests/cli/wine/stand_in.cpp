// Stands in for VorbelKlarix.exe in the launcher's test: writes where it was
// started from and its arguments into started.txt beside itself.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;
    char marker[MAX_PATH + 16];
    std::memcpy(marker, path, length + 1);
    char* slash = std::strrchr(marker, '\\');
    if (!slash) return 1;
    std::memcpy(slash + 1, "started.txt", sizeof "started.txt");  // the buffer has room
    std::FILE* file = std::fopen(marker, "w");
    if (!file) return 1;
    std::fprintf(file, "%s\n", path);
    for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return 7;  // the launcher passes the exit code on
}
