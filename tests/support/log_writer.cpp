/*
 * Builds transaction logs as byte vectors from a hive's bytes, in the log-entry and the
 * dirty-vector format, and packs hives with their logs into fuzz input. Both builders start from a
 * restamped copy of the hive's first sector and append whole sectors, so an entry or page always
 * starts on a sector boundary. Numbers go in through PutU32At, little-endian, and a checksum or
 * hash is computed after the bytes it covers are final. The seeds come from hives written to disk,
 * read back and combined through the same builders.
 */
#include "log_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "empty_hive.h"
#include "hive_fixture.h"
#include "hive_logs.h"
#include "marvin32.h"

namespace klarix::testing {

namespace {

constexpr std::size_t kSector = 512;
// Page offsets count from the first bin, so this is added to reach a byte of the hive: page offset
// 0 is byte 4096.
constexpr std::size_t kFirstBin = 4096;

// Rounds up with zeros: 517 bytes become 1024, while 1024 stay as they are.
void Pad(Bytes& bytes) {
    bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0);
}

// The first sector of the base block, as Windows copies it into a log.
Bytes LogBaseBlock(const Bytes& hive, std::uint32_t type, std::uint32_t sequence) {
    // The hive must hold at least one sector. The copy leaves the caller's hive with its own type
    // and sequence numbers.
    Bytes block(hive.begin(), hive.begin() + kSector);
    PutU32At(block, 4, sequence);
    PutU32At(block, 8, sequence);
    PutU32At(block, 28, type);
    PutChecksum(block);
    return block;
}

}  // namespace

// Each byte is widened before its shift, so that a high top byte does not run into the sign of an
// int. Reading past the end throws std::out_of_range.
std::uint32_t U32At(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) |
           static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// The vector does not grow here: callers resize first, and a write past the end throws
// std::out_of_range.
void PutU32At(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Fills the last four bytes of the first sector, so it must run after any other change to that
// sector.
void PutChecksum(Bytes& hive) {
    PutU32At(hive, 508, hive::BaseBlockChecksum(hive.data()));
}

void SetSequence(Bytes& hive, std::uint32_t primary, std::uint32_t secondary) {
    PutU32At(hive, 4, primary);
    PutU32At(hive, 8, secondary);
    PutChecksum(hive);
}

std::uint32_t BinsSize(const Bytes& hive) {
    return U32At(hive, 40);
}

// The range must lie within the hive's bytes, since the iterators are not checked.
LogPage PageOf(const Bytes& hive, std::uint32_t offset, std::uint32_t size) {
    LogPage page;
    page.offset = offset;
    page.bytes.assign(hive.begin() + kFirstBin + offset, hive.begin() + kFirstBin + offset + size);
    return page;
}

LogPage AllBins(const Bytes& hive) {
    return PageOf(hive, 0, BinsSize(hive));
}

// An entry is a 40-byte header, 8 bytes for each page's offset and size, the pages' bytes in the
// same order, then padding. One page of 2048 bytes makes 40 + 8 + 2048 = 2096 bytes, padded to
// 2560.
Bytes EntryLog(const Bytes& hive, std::uint32_t sequence,
               const std::vector<PlannedLogEntry>& entries) {
    Bytes log = LogBaseBlock(hive, 6, sequence);
    for (const PlannedLogEntry& planned : entries) {
        Bytes entry(40, 0);
        std::memcpy(entry.data(), "HvLE", 4);
        PutU32At(entry, 8, planned.flags);
        PutU32At(entry, 12, planned.sequence);
        PutU32At(entry, 16, planned.binsSize);
        PutU32At(entry, 20, static_cast<std::uint32_t>(planned.pages.size()));
        for (const LogPage& page : planned.pages) {
            entry.resize(entry.size() + 8);
            PutU32At(entry, entry.size() - 8, page.offset);
            PutU32At(entry, entry.size() - 4, static_cast<std::uint32_t>(page.bytes.size()));
        }
        for (const LogPage& page : planned.pages)
            entry.insert(entry.end(), page.bytes.begin(), page.bytes.end());
        Pad(entry);
        // The size counts the padding, since EntryOffset steps from entry to entry by it. It must
        // be in place before the second hash, which covers it.
        PutU32At(entry, 4, static_cast<std::uint32_t>(entry.size()));
        const std::uint64_t hash1 =
            hive::Marvin32(entry.data() + 40, entry.size() - 40, hive::kLogEntrySeed);
        for (int i = 0; i < 8; ++i) entry[24 + i] = static_cast<std::uint8_t>(hash1 >> (8 * i));
        // Covers the first 32 bytes, the first hash at 24 to 31 among them, so the order of the
        // two cannot be swapped. Neither hash covers bytes 32 to 39, where this one is stored.
        const std::uint64_t hash2 = hive::Marvin32(entry.data(), 32, hive::kLogEntrySeed);
        for (int i = 0; i < 8; ++i) entry[32 + i] = static_cast<std::uint8_t>(hash2 >> (8 * i));
        log.insert(log.end(), entry.begin(), entry.end());
    }
    return log;
}

// Adds up the stored sizes from the end of the base sector: after a first entry of 2560 bytes,
// entry 1 starts at 3072. With n equal to the number of entries the result is the log's end.
std::size_t EntryOffset(const Bytes& log, std::size_t n) {
    std::size_t at = kSector;
    for (std::size_t i = 0; i < n; ++i) at += U32At(log, at + 4);
    return at;
}

// Bit i, lowest bit first, stands for sector i of the bins: sector 10 is bit 2 of byte 1. The
// pages carry no offsets of their own, so they must follow in the order of the set bits.
Bytes DirtyVectorLog(const Bytes& hive, const Bytes& stale, std::uint32_t sequence) {
    Bytes log = LogBaseBlock(hive, 1, sequence);
    const std::size_t bits = BinsSize(hive) / kSector;
    Bytes bitmap((bits + 7) / 8, 0);
    Bytes pages;
    for (std::size_t i = 0; i < bits; ++i) {
        const std::size_t at = kFirstBin + i * kSector;
        // A sector that `stale` is too short to hold counts as changed; testing the length first
        // also keeps memcmp inside `stale`.
        const bool same = at + kSector <= stale.size() &&
                          std::memcmp(hive.data() + at, stale.data() + at, kSector) == 0;
        if (same) continue;
        bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        pages.insert(pages.end(), hive.begin() + at, hive.begin() + at + kSector);
    }
    log.insert(log.end(), {'D', 'I', 'R', 'T'});
    log.insert(log.end(), bitmap.begin(), bitmap.end());
    // The pages start on a sector boundary: bins of 4096 bytes need one bitmap byte, and 512 + 4 +
    // 1 = 517 is padded to 1024.
    Pad(log);
    log.insert(log.end(), pages.begin(), pages.end());
    return log;
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, because the stream stays in its failed state through the
    // write.
    if (!out) throw std::runtime_error(path + ": cannot write");
}

// One byte for the number of logs, a 4-byte length for each part but the last, then the parts; the
// last one's length is whatever remains. Parts of 10, 20 and 5 bytes take 1 + 8 + 35 = 44 bytes.
// Pass one to four parts, as the decoder reads the count modulo 4.
Bytes EncodeLogFuzzInput(const std::vector<Bytes>& parts) {
    Bytes out(1, static_cast<std::uint8_t>(parts.size() - 1));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        out.resize(out.size() + 4);
        PutU32At(out, out.size() - 4, static_cast<std::uint32_t>(parts[i].size()));
    }
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Takes nearly any bytes, so that a fuzzer's changes still decode: a first byte of 5 means 5 % 4 =
// 1 log, thus two parts. A length beyond the input is cut to what is left, and the parts after it
// come out empty. It fails only when the header does not fit, and it appends to `parts` without
// clearing it.
bool DecodeLogFuzzInput(const std::uint8_t* data, std::size_t size, std::vector<Bytes>* parts) {
    if (size < 1) return false;
    const std::size_t count = std::size_t{1} + data[0] % 4;
    std::size_t at = 1 + 4 * (count - 1);
    if (size < at) return false;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = size - at;
        if (i + 1 < count) {
            const std::uint8_t* field = data + 1 + 4 * i;
            length = std::min<std::size_t>(length, static_cast<std::size_t>(field[0]) |
                                                       field[1] << 8 | field[2] << 16 |
                                                       static_cast<std::size_t>(field[3]) << 24);
        }
        parts->emplace_back(data + at, data + at + length);
        at += length;
    }
    return true;
}

std::vector<std::pair<std::string, Bytes>> LogFuzzSeeds() {
    auto hive = [](const std::string& name, std::size_t bytes) {
        ScratchDir dir;
        hive::EmptyHiveOptions options;
        options.rootValues = {{name, 3, Bytes(bytes, 0x41)}};
        std::string error;
        if (!hive::WriteEmptyHive(dir.File("h"), options, &error)) throw std::runtime_error(error);
        return FileBytes(dir.File("h"));
    };
    const Bytes fresh = hive("New", 300), grown = hive("Big", 5000);
    Bytes stale = hive("Old", 200);
    // Unequal sequence numbers mark the hive as dirty, so that its logs have to be applied.
    SetSequence(stale, 11, 10);
    const PlannedLogEntry whole{10, BinsSize(fresh), {AllBins(fresh)}};
    // Covers only the first 2048 bytes of the bins; the entry with the next sequence number, in
    // the second log, then replaces the bins whole.
    const PlannedLogEntry half{10, BinsSize(fresh), {PageOf(fresh, 0, 2048)}};
    const PlannedLogEntry rest{11, BinsSize(grown), {PageOf(grown, 0, BinsSize(grown))}};
    // The empty parts in the last seed hold the places of two logs, so that the dirty-vector log
    // comes fourth.
    return {
        {"entries", EncodeLogFuzzInput({stale, EntryLog(stale, 10, {whole})})},
        {"entries-two-logs",
         EncodeLogFuzzInput({stale, EntryLog(stale, 10, {half}), EntryLog(stale, 11, {rest})})},
        {"dirty-vector", EncodeLogFuzzInput({stale, DirtyVectorLog(fresh, stale, 11)})},
        {"dirty-vector-grown",
         EncodeLogFuzzInput({stale, {}, {}, DirtyVectorLog(grown, stale, 11)})},
    };
}

}  // namespace klarix::testing
