// Transaction logs for tests, built the way Windows writes them, so that a
// test can make a hive dirty with its newest state only in its logs, and
// then spoil one thing at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klarix::testing {

using Bytes = std::vector<std::uint8_t>;

struct LogPage {
    std::uint32_t offset = 0;  // from the first hive bin
    Bytes bytes;               // a whole number of 512-byte sectors
};

struct PlannedLogEntry {
    std::uint32_t sequence = 0;
    std::uint32_t binsSize = 0;  // the hive's bins length after this entry
    std::vector<LogPage> pages;
    std::uint32_t flags = 0;
};

// The pages [offset, offset + size) of `hive`'s bins.
LogPage PageOf(const Bytes& hive, std::uint32_t offset, std::uint32_t size);
// Every bin of `hive`, as one page.
LogPage AllBins(const Bytes& hive);
std::uint32_t BinsSize(const Bytes& hive);

// A log in the log-entry format (Windows 8.1 and later): the first sector of
// `hive`'s base block as a log's (file type 6, both sequence numbers
// `sequence`), then the entries, each hashed as Windows hashes them and
// padded to whole sectors.
Bytes EntryLog(const Bytes& hive, std::uint32_t sequence,
               const std::vector<PlannedLogEntry>& entries);
// Where the n-th entry of such a log starts.
std::size_t EntryOffset(const Bytes& log, std::size_t n);

// A log in the dirty-vector format (before Windows 8.1): `hive`'s base block
// as a log's (file type 1, both sequence numbers `sequence`), the bitmap of
// the 512-byte pages of its bins that differ from `stale`'s, and those pages.
Bytes DirtyVectorLog(const Bytes& hive, const Bytes& stale, std::uint32_t sequence);

// The base block's sequence numbers set and its checksum put right.
void SetSequence(Bytes& hive, std::uint32_t primary, std::uint32_t secondary);
void PutChecksum(Bytes& hive);
std::uint32_t U32At(const Bytes& bytes, std::size_t at);
void PutU32At(Bytes& bytes, std::size_t at, std::uint32_t value);

void WriteFileBytes(const std::string& path, const Bytes& bytes);

// The log fuzz target's input: a primary and up to three logs in one stream
// (tests/fuzz/log_fuzz.cpp says how), and back.
Bytes EncodeLogFuzzInput(const std::vector<Bytes>& parts);
bool DecodeLogFuzzInput(const std::uint8_t* data, std::size_t size, std::vector<Bytes>* parts);

// Seeds for the log fuzz target, each a small dirty hive with its logs.
std::vector<std::pair<std::string, Bytes>> LogFuzzSeeds();

}  // namespace klarix::testing
