// The program's arguments as Windows gives them: the wide command line
// (GetCommandLineW) split as the shell's CommandLineToArgvW splits it. The 8-bit
// command line would map every character outside the code page to a
// look-alike ("ｃｈｅｃｋ" to "check", a fullwidth backslash to a real one).
#pragma once

namespace klarix {

// The program's name and the words after it, if the line has no quote after
// the name (a null table otherwise, or without memory): what
// CommandLineToArgvW makes of such a line. One block, freed with LocalFree.
wchar_t** SplitUnquotedArguments(const wchar_t* line, int* count);

class WideArguments {
public:
    WideArguments();
    WideArguments(const WideArguments&) = delete;
    WideArguments& operator=(const WideArguments&) = delete;
    ~WideArguments();

    // False if the command line could not be split (no shell, no memory):
    // then there are no arguments either.
    bool Read() const { return read_; }
    // The arguments after the program's name.
    int Count() const { return count_; }
    const wchar_t* const* Values() const { return values_ ? values_ + 1 : nullptr; }

private:
    wchar_t** values_ = nullptr;
    int count_ = 0;
    bool read_ = true;
};

}  // namespace klarix
