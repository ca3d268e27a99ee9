// Times, inside Wine, klarix.exe fix against regedit /s importing a .reg file
// that makes the same repair, taken in turn over the same damage:
//
//   fix_timer <rounds> <folder for the .reg file> <klarix.exe>...
//
// (more than one klarix.exe: another build of it, to compare).
// Before every run the worm's damage is planted again through the registry
// functions (the fourteen command keys, the policy value, a Run value of the
// worm's beside one that must stay); after it, the repair is read back, so a
// run that did not repair is an error, not a fast time. The two programs go
// first in turn, so that drifts in the machine's load fall on all alike.
// Prints each one's median and mean in milliseconds and each klarix's
// median against regedit's.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows_timing.h"

namespace {

using klarix::bench::Median;
using klarix::bench::Now;

constexpr char kWormCommand[] = "C:\\WINDOWS\\system32\\vorbel.exe \"%1\" %*";
constexpr char kWormAutorun[] = "C:\\WINDOWS\\system32\\vorbel.exe autorun";
constexpr char kHonestAutorun[] = "C:\\Program Files\\Tool\\tray.exe /background";
constexpr char kGeneric[] = "\"%1\" %*";
constexpr char kRegistryFile[] = "regedit.exe \"%1\"";
constexpr char kPolicyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr char kRunPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Row {
    HKEY root;
    const char* rootName;
    const char* path;
    const char* expected;
};
const Row kRows[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "exefile\\shell\\open\\command", kGeneric},
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "comfile\\shell\\open\\command", kGeneric},
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "batfile\\shell\\open\\command", kGeneric},
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "piffile\\shell\\open\\command", kGeneric},
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "regfile\\shell\\open\\command", kRegistryFile},
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "scrfile\\shell\\open\\command", kGeneric},
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "scrfile\\shell\\config\\command", kGeneric},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "Software\\Classes\\batfile\\shell\\open\\command", kGeneric},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "Software\\Classes\\comfile\\shell\\open\\command", kGeneric},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "Software\\Classes\\exefile\\shell\\open\\command", kGeneric},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "Software\\Classes\\piffile\\shell\\open\\command", kGeneric},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "Software\\Classes\\regfile\\shell\\open\\command", kRegistryFile},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "Software\\Classes\\scrfile\\shell\\open\\command", kGeneric},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "Software\\Classes\\scrfile\\shell\\config\\command", kGeneric},
};

bool SetString(HKEY root, const char* path, const char* name, const char* text) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const DWORD size = static_cast<DWORD>(std::strlen(text)) + 1;  // with its terminator
    const LONG status =
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool SetDword(HKEY root, const char* path, const char* name, DWORD number) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const LONG status = RegSetValueExA(key, name, 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool PlantDamage() {
    for (const Row& row : kRows) {
        if (!SetString(row.root, row.path, "", kWormCommand)) return false;
    }
    return SetDword(HKEY_CURRENT_USER, kPolicyPath, "DisableRegistryTools", 1) &&
           SetString(HKEY_LOCAL_MACHINE, kRunPath, "Tray", kHonestAutorun) &&
           SetString(HKEY_LOCAL_MACHINE, kRunPath, "vorbel", kWormAutorun);
}

// What the repair must have left: every row as expected, the policy value
// zero, the worm's Run value gone and the other one kept.
std::string Unrepaired() {
    for (const Row& row : kRows) {
        char data[128] = {};
        DWORD size = sizeof data - 1;
        if (RegGetValueA(row.root, row.path, "", RRF_RT_REG_SZ, nullptr, data, &size) !=
                ERROR_SUCCESS ||
            std::strcmp(data, row.expected) != 0) {
            return std::string(row.rootName) + "\\" + row.path;
        }
    }
    DWORD number = 1;
    DWORD size = sizeof number;
    if (RegGetValueA(HKEY_CURRENT_USER, kPolicyPath, "DisableRegistryTools", RRF_RT_REG_DWORD,
                     nullptr, &number, &size) != ERROR_SUCCESS ||
        number != 0) {
        return "the policy value";
    }
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kRunPath, "vorbel", RRF_RT_ANY, nullptr, nullptr,
                     nullptr) != ERROR_FILE_NOT_FOUND) {
        return "the worm's Run value";
    }
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kRunPath, "Tray", RRF_RT_ANY, nullptr, nullptr,
                     nullptr) != ERROR_SUCCESS) {
        return "the other Run value (deleted)";
    }
    return {};
}

bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// The repair as a registry file. A 32-bit program's Run key on 64-bit
// Windows is the one below Wow6432Node, whichever regedit imports the file.
bool WriteRepairFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fprintf(file, "REGEDIT4\r\n");
    auto escaped = [](const char* text) {
        std::string out;
        for (const char* c = text; *c; ++c) {
            if (*c == '"' || *c == '\\') out += '\\';
            out += *c;
        }
        return out;
    };
    for (const Row& row : kRows) {
        std::fprintf(file, "\r\n[%s\\%s]\r\n@=\"%s\"\r\n", row.rootName, row.path,
                     escaped(row.expected).c_str());
    }
    std::fprintf(file, "\r\n[HKEY_CURRENT_USER\\%s]\r\n\"DisableRegistryTools\"=dword:00000000\r\n",
                 kPolicyPath);
    const char* run = RunsUnderWow64()
                          ? "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
                          : kRunPath;
    std::fprintf(file, "\r\n[HKEY_LOCAL_MACHINE\\%s]\r\n\"vorbel\"=-\r\n", run);
    return std::fclose(file) == 0;
}

// Milliseconds from process creation to its end, its output to NUL; a
// negative number if it could not start, did not end, or exited with
// another code than `wantedExit`.
// `commandLine` is a copy: CreateProcessA may write into the buffer it is given.
// cppcheck-suppress passedByValue
double TimeOneRun(const std::string& program, std::string commandLine, DWORD wantedExit) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    const double start = Now();
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
        CloseHandle(nul);
        return -1;
    }
    double elapsed = -1;
    if (WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0) {
        elapsed = Now() - start;
        DWORD code = 0;
        if (!GetExitCodeProcess(info.hProcess, &code) || code != wantedExit) elapsed = -1;
    } else {
        TerminateProcess(info.hProcess, 1);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(nul);
    return elapsed;
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: fix_timer <rounds> <folder for the .reg file> <klarix.exe>...\n");
        return 2;
    }
    const int rounds = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    const std::string regFile = std::string(argv[2]) + "\\bench-repair.reg";
    if (!WriteRepairFile(regFile)) {
        std::fprintf(stderr, "fix_timer: cannot write %s\n", regFile.c_str());
        return 1;
    }
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string regedit = std::string(windows) + "\\regedit.exe";

    struct Contender {
        std::string name;
        std::string program;
        std::string commandLine;
        std::vector<double> times;
    };
    std::vector<Contender> contenders;
    for (int i = 3; i < argc; ++i) {
        const std::string klarix = argv[i];
        contenders.push_back({klarix + " fix", klarix, "\"" + klarix + "\" fix", {}});
    }
    contenders.push_back(
        {"regedit /s", regedit, "\"" + regedit + "\" /s \"" + regFile + "\"", {}});
    const int count = static_cast<int>(contenders.size());
    // A first run of each fills Wine's caches; not counted.
    for (int round = -1; round < rounds; ++round) {
        for (int turn = 0; turn < count; ++turn) {
            Contender& c = contenders[static_cast<std::size_t>((round + 1 + turn) % count)];
            if (!PlantDamage()) {
                std::fprintf(stderr, "fix_timer: cannot plant the damage\n");
                return 1;
            }
            const double t = TimeOneRun(c.program, c.commandLine, 0);
            const std::string left = Unrepaired();
            if (t < 0 || !left.empty()) {
                std::fprintf(stderr, "fix_timer: %s failed (%s)\n", c.name.c_str(),
                             t < 0 ? "did not run, or exited with another code than 0"
                                   : ("left " + left + " unrepaired").c_str());
                return 1;
            }
            if (round >= 0) c.times.push_back(t);
        }
    }
    const double floor = Median(contenders.back().times);
    for (const Contender& c : contenders) {
        std::printf("%s\n    median %7.1f ms, mean %7.1f ms over %d runs, %.2f x regedit /s\n",
                    c.name.c_str(), Median(c.times), Mean(c.times), rounds,
                    Median(c.times) / floor);
    }
    return 0;
}
