#include "wide_arguments.h"

#include <windows.h>

#include "system_library.h"

namespace klarix {

namespace {

// Anything after the program's name, split as CommandLineToArgvW splits it:
// the name runs to the closing quote if it starts with one, else to the
// first blank. A start without arguments (a double click) then loads no
// shell just to learn that.
bool HasArguments(const wchar_t* line) {
    if (!line) return false;
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return *line != L'\0';
}

}  // namespace

WideArguments::WideArguments() {
    const wchar_t* line = ::GetCommandLineW();
    if (!HasArguments(line)) return;
    // shell32 has it since Windows 2000; not imported, so that a start
    // without arguments does not load the shell.
    using CommandLineToArgvWFunction = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    const auto split =
        SystemFunction<CommandLineToArgvWFunction>("shell32.dll", "CommandLineToArgvW");
    int count = 0;
    values_ = split ? split(line, &count) : nullptr;
    if (!values_ || count < 1) {
        read_ = false;
        return;
    }
    count_ = count - 1;
}

WideArguments::~WideArguments() {
    if (values_) ::LocalFree(values_);
}

}  // namespace klarix
