// ReportOutput over a standard stream, for the front ends and tests that
// have one (the native klarix, which runs each profile into a string).
#pragma once

#include <ostream>

#include "report_output.h"

namespace klarix::report {

class StreamOutput final : public ReportOutput {
public:
    explicit StreamOutput(std::ostream& stream) : stream_(stream) {}
    void Write(std::string_view text) override {
        stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    void flush() override { stream_.flush(); }

private:
    std::ostream& stream_;
};

}  // namespace klarix::report
