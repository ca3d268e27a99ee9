// What was replayed from a dirty hive's logs before it was examined, as the
// offline reports say it: the format, the entries and the sequence numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klarix::report {

struct LogReplaySummary {
    std::string hive;
    std::string format;                   // "log entries" or "dirty vector"
    std::uint32_t primarySequence = 0;    // as found
    std::uint32_t secondarySequence = 0;  // as found
    bool baseBlockFromLog = false;        // its own base block was damaged
    struct Entry {
        std::string log;
        std::uint32_t sequence = 0;
        std::uint32_t pages = 0;
    };
    std::vector<Entry> entries;
    std::uint32_t sequenceAfter = 0;  // both numbers of the hive as recovered
};

}  // namespace klarix::report
