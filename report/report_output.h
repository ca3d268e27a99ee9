// Where klarix writes its report and its messages: text and whole numbers,
// nothing else. The report code writes through this rather than through
// std::ostream: linked statically into klarix.exe, the standard streams bring
// their whole locale machinery (most of the program's size) for output that
// is plain text (UTF-8). klarix.exe's own: console_output.h.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace klarix::report {

class ReportOutput {
public:
    virtual void Write(std::string_view text) = 0;
    // Hands what was written so far on to the file or stream below.
    virtual void flush() = 0;

protected:
    ReportOutput() = default;
    ReportOutput(const ReportOutput&) = default;
    ReportOutput& operator=(const ReportOutput&) = default;
    ~ReportOutput() = default;
};

inline ReportOutput& operator<<(ReportOutput& out, std::string_view text) {
    out.Write(text);
    return out;
}

template <std::integral Number>
    requires(!std::same_as<Number, char> && !std::same_as<Number, bool>)
ReportOutput& operator<<(ReportOutput& out, Number number) {
    return out << std::string_view(std::to_string(number));
}

}  // namespace klarix::report
