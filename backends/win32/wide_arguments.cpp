#include "wide_arguments.h"

#include <windows.h>

#include <cstring>

#include "system_library.h"

namespace klarix {

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The end of the program's name, as CommandLineToArgvW finds it: the name
// runs to the closing quote if it starts with one, else to the first blank.
const wchar_t* ProgramNameEnd(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line && !IsBlank(*line)) ++line;
    }
    return line;
}

// No wcschr or wcslen: Windows XP's msvcrt.dll does not export them all.
bool HasQuote(const wchar_t* text) {
    for (; *text; ++text) {
        if (*text == L'"') return true;
    }
    return false;
}

std::size_t Length(const wchar_t* text) {
    std::size_t length = 0;
    while (text[length]) ++length;
    return length;
}

bool HasArguments(const wchar_t* line) {
    if (!line) return false;
    line = ProgramNameEnd(line);
    while (IsBlank(*line)) ++line;
    return *line != L'\0';
}

}  // namespace

wchar_t** SplitUnquotedArguments(const wchar_t* line, int* count) {
    *count = 0;
    const wchar_t* rest = ProgramNameEnd(line);
    if (HasQuote(rest)) return nullptr;
    // The name and each argument, with their terminators, behind the table
    // of pointers to them: one block, freed with LocalFree as the shell's is.
    int words = 1;
    for (const wchar_t* c = rest; *c;) {
        while (IsBlank(*c)) ++c;
        if (!*c) break;
        ++words;
        while (*c && !IsBlank(*c)) ++c;
    }
    const std::size_t chars = Length(line) + 1 + static_cast<std::size_t>(words);
    const std::size_t bytes = (static_cast<std::size_t>(words) + 1) * sizeof(wchar_t*) +
                              chars * sizeof(wchar_t);
    // LocalAlloc, not HeapAlloc: the caller frees this table and the shell's alike.
    // cppcheck-suppress LocalAllocCalled
    auto** table = static_cast<wchar_t**>(::LocalAlloc(LMEM_FIXED, bytes));
    if (!table) return nullptr;
    auto* text = reinterpret_cast<wchar_t*>(table + words + 1);

    // The name, without the quotes around it.
    const wchar_t* nameStart = *line == L'"' ? line + 1 : line;
    const wchar_t* nameEnd = rest;
    if (*line == L'"' && nameEnd > nameStart && nameEnd[-1] == L'"') --nameEnd;
    table[0] = text;
    const std::size_t nameChars = static_cast<std::size_t>(nameEnd - nameStart);
    std::memcpy(text, nameStart, nameChars * sizeof(wchar_t));
    text += nameChars;
    *text++ = L'\0';

    int index = 1;
    for (const wchar_t* c = rest; *c;) {
        while (IsBlank(*c)) ++c;
        if (!*c) break;
        table[index++] = text;
        while (*c && !IsBlank(*c)) *text++ = *c++;
        *text++ = L'\0';
    }
    table[index] = nullptr;
    *count = words;
    return table;
}

WideArguments::WideArguments() {
    const wchar_t* line = ::GetCommandLineW();
    if (!HasArguments(line)) return;
    // Arguments without a quote are words between blanks: split here. The
    // shell (which has CommandLineToArgvW since Windows 2000) is loaded only
    // for a line with quotes in it, for the rules it keeps for them: loading
    // it brings in the window system, which under Wine took longer than the
    // rest of a klarix fix.
    int count = 0;
    values_ = SplitUnquotedArguments(line, &count);
    if (!values_) {
        using CommandLineToArgvWFunction = LPWSTR*(WINAPI*)(LPCWSTR, int*);
        const auto split =
            SystemFunction<CommandLineToArgvWFunction>("shell32.dll", "CommandLineToArgvW");
        values_ = split ? split(line, &count) : nullptr;
    }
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
