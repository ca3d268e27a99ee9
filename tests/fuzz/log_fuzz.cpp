// Hostile logs: the bytes the fuzzer makes are a primary hive file and up to
// three logs beside it (LOG1, LOG2, LOG), given to the replay. Nothing may
// crash or touch memory it does not own, and whatever the replay answers
// must hold: a recovered image is whole and clean, a refusal says why and
// hands back nothing, a clean answer changes nothing.
//
// Input: one byte, the number of logs (mod 4); a 32-bit little-endian
// length for the primary and for each log but the last; then the files one
// after the other, the last taking what is left (log_writer.h writes it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "hive_logs.h"
#include "log_writer.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<std::uint8_t>> parts;
    if (!klarix::testing::DecodeLogFuzzInput(data, size, &parts)) return 0;
    const char* const names[] = {"LOG1", "LOG2", "LOG"};
    std::vector<klarix::hive::LogInput> logs;
    for (std::size_t i = 1; i < parts.size() && i <= std::size(names); ++i)
        logs.push_back({names[i - 1], parts[i]});
    const std::vector<std::uint8_t>& primary = parts[0];

    const klarix::hive::LogReplay replay = klarix::hive::ReplayLogs(primary, logs);
    using Outcome = klarix::hive::LogReplay::Outcome;
    switch (replay.outcome) {
        case Outcome::Clean:
            Require(replay.image.empty() && replay.entries.empty());
            // A dirty primary is never passed as clean.
            Require(!klarix::hive::PrimaryDirty(primary.data(), primary.size()) ||
                    primary.size() < 4096);
            break;
        case Outcome::Refused:
            Require(!replay.reason.empty() && replay.image.empty() && replay.entries.empty());
            break;
        case Outcome::Replayed: {
            const std::vector<std::uint8_t>& image = replay.image;
            Require(!replay.entries.empty() && image.size() >= 4096);
            Require(!klarix::hive::PrimaryDirty(image.data(), image.size()));
            Require(U32(image, 4) == replay.sequenceAfter && U32(image, 28) == 0);
            // The bins tile the hive as the base block counts it.
            const std::uint64_t end = 4096 + static_cast<std::uint64_t>(U32(image, 40));
            Require(end <= image.size());
            for (std::uint64_t at = 4096; at < end;) {
                Require(std::memcmp(image.data() + at, "hbin", 4) == 0 &&
                        U32(image, at + 4) == at - 4096);
                const std::uint32_t bin = U32(image, at + 8);
                Require(bin >= 4096 && bin % 4096 == 0 && bin <= end - at);
                at += bin;
            }
            break;
        }
    }
    return 0;
}
