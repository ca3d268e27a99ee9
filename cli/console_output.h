// klarix.exe's standard output and error: the report and messages are UTF-8
// text, shown on a console through WriteConsoleW (whatever its code page,
// every name as it is) and written as UTF-8 bytes to a pipe or a file. Each
// line ends with CR LF, as Windows' own programs end theirs.
//
// Kept until flushed, so that a whole report goes out in a few writes: the
// output holds what was written since the last flush and hands it on when
// flushed, when it grows large, and at its end. Line by line if asked, for
// the error messages, which go out among the rest.
#pragma once

#include <string>
#include <string_view>

#include "report_output.h"

namespace klarix::cli {

class ConsoleOutput final : public report::ReportOutput {
public:
    enum class Flushing { WhenAsked, EachLine };
    // `standardHandle` is STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
    ConsoleOutput(unsigned long standardHandle, Flushing flushing);
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;
    ~ConsoleOutput();

    void Write(std::string_view text) override;
    void flush() override;

private:
    void* handle_;
    bool console_;
    Flushing flushing_;
    std::string pending_;  // UTF-8, its line breaks already CR LF
};

}  // namespace klarix::cli
