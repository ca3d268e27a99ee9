// The program's own split of a command line without quotes against the
// shell's CommandLineToArgvW, which it stands in for: the same words for
// every line it takes, and no table for a line it leaves to the shell.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wide_arguments.h"

namespace klarix {
namespace {

std::vector<std::wstring> Words(wchar_t** table, int count) {
    return std::vector<std::wstring>(table, table + count);
}

std::string Shown(const std::wstring& line) {
    std::string shown;
    for (wchar_t c : line) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            shown += "\\u" + std::to_string(static_cast<unsigned>(c));
        }
    }
    return shown;
}

TEST(WideArguments, LinesWithoutQuotesSplitAsTheShellSplitsThem) {
    const wchar_t* const lines[] = {
        L"klarix.exe fix",
        L"\"C:\\Program Files\\klarix.exe\" fix",
        L"\"C:\\Program Files\\klarix.exe\"fix",
        L"klarix.exe   check\t--json  ",
        L"klarix.exe\tfix\t\t--backup\tC:\\b\\x.reg",
        L"klarix.exe fix --backup C:\\b\\\\ --json",  // backslashes without a quote
        L"klarix.exe \\\\?\\C:\\x.reg \\\\.\\PhysicalDrive0",
        L"klarix.exe \xFF43\xFF48\xFF45\xFF43\xFF4B C:\\bf\\sub\xFF3C..\\e.reg",  // fullwidth
        L"klarix.exe \x0436\x0443\x043A.reg \xD83D\xDE00",  // Cyrillic, a surrogate pair
        L"klarix.exe a\xD800 b",                              // half a pair, passed on
        L"   fix --json",                                     // no program name
        L"\"unclosed name fix",
        L"\"\" fix",
        L"klarix.exe",
        L"klarix.exe   ",
        L"klarix.exe fix\r\n",  // CR and LF are no blanks
    };
    for (const wchar_t* line : lines) {
        int ours = 0;
        wchar_t** table = SplitUnquotedArguments(line, &ours);
        ASSERT_NE(table, nullptr) << Shown(line);
        int theirs = 0;
        wchar_t** shell = CommandLineToArgvW(line, &theirs);
        ASSERT_NE(shell, nullptr) << Shown(line);
        EXPECT_EQ(Words(table, ours), Words(shell, theirs)) << Shown(line);
        EXPECT_EQ(table[ours], nullptr) << Shown(line);
        LocalFree(table);
        LocalFree(shell);
    }
}

// A quote anywhere after the name has rules of its own: the shell splits.
TEST(WideArguments, LinesWithQuotesAreLeftToTheShell) {
    const wchar_t* const lines[] = {
        L"klarix.exe fix --backup \"C:\\My Files\\x.reg\"",
        L"klarix.exe fix --backup C:\\x\\\"",
        L"\"C:\\klarix.exe\" \"\"",
        L"klarix.exe a\"b",
    };
    for (const wchar_t* line : lines) {
        int count = -1;
        EXPECT_EQ(SplitUnquotedArguments(line, &count), nullptr) << Shown(line);
        EXPECT_EQ(count, 0);
    }
}

}  // namespace
}  // namespace klarix
