// A dirty hive brought up to date from its transaction logs in memory, the
// way Windows does it when it loads the hive, so that what is examined and
// repaired is what Windows would see, and so that the hive written
// afterwards leaves Windows nothing to replay over the edit.
//
// Input: the primary file's bytes and the bytes of the logs beside it
// (.LOG, .LOG1, .LOG2). Output: the hive as it was (clean), the recovered
// image with what was replayed, or a refusal with its reason. Nothing is
// guessed: a log entry that continues the hive's sequence numbers but is
// damaged, a log of a kind not known, a log that does not fit its hive, or a
// dirty hive with no log to replay is refused, never half-replayed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klarix::hive {

enum class LogFormat {
    None,
    DirtyVector,  // one base block, a bitmap of dirty 512-byte pages, the pages (before
                  // Windows 8.1)
    LogEntries,   // a chain of hashed entries, each a set of pages (Windows 8.1 and later)
};

struct LogInput {
    std::string name;  // for messages and the report
    std::vector<std::uint8_t> bytes;
};

struct ReplayedEntry {
    std::string log;
    std::uint32_t sequence = 0;
    std::uint32_t pages = 0;
};

struct LogReplay {
    enum class Outcome { Clean, Replayed, Refused };
    Outcome outcome = Outcome::Clean;
    LogFormat format = LogFormat::None;
    // The primary's sequence numbers as found.
    std::uint32_t primarySequence = 0;
    std::uint32_t secondarySequence = 0;
    // The primary's base block was damaged and taken from a log.
    bool baseBlockFromLog = false;
    std::vector<ReplayedEntry> entries;
    // Both sequence numbers of the recovered image.
    std::uint32_t sequenceAfter = 0;
    std::string reason;               // Refused: why, one clause
    std::vector<std::uint8_t> image;  // Replayed: the recovered hive file
};

// Whether the primary needs its logs read at all: its sequence numbers
// differ or its base block's checksum is wrong. `baseBlock` holds at least
// the first 512 bytes of the file; a file that is not a hive is not dirty.
bool PrimaryDirty(const std::uint8_t* baseBlock, std::size_t size);

LogReplay ReplayLogs(const std::vector<std::uint8_t>& primary, const std::vector<LogInput>& logs);

// The XOR checksum of a base block's first 508 bytes, as Windows stores it.
std::uint32_t BaseBlockChecksum(const std::uint8_t* baseBlock);

const char* LogFormatName(LogFormat format);

}  // namespace klarix::hive
