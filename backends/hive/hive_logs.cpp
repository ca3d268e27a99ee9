#include "hive_logs.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"
#include "marvin32.h"
#include "regf_layout.h"

namespace klarix::hive {

namespace {

// A log holds the first sector of the base block.
constexpr std::size_t kLogSector = 512;
// The first bin's copy of the last-written time.
constexpr std::size_t kFirstBinTimeStamp = kFirstBin + 20;

constexpr std::uint32_t kTypePrimary = 0;
constexpr std::uint32_t kTypeDirtyVectorLog = 1;
constexpr std::uint32_t kTypeEntryLog = 6;

// Log entry header.
constexpr std::size_t kEntryHeader = 40;
constexpr std::size_t kEntrySize = 4;
constexpr std::size_t kEntryFlags = 8;
constexpr std::size_t kEntrySequence = 12;
constexpr std::size_t kEntryBinsSize = 16;
constexpr std::size_t kEntryPageCount = 20;
constexpr std::size_t kEntryHash1 = 24;
constexpr std::size_t kEntryHash2 = 32;

// No hive Windows loads is this big; a field past it is damage, and it keeps
// every sum below within 64 bits.
constexpr std::uint64_t kLargestBins = 0x80000000ull;

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

bool ChecksumRight(const std::uint8_t* block) {
    return BaseBlockChecksum(block) == LittleEndian32(block + kBaseChecksum);
}

// A log's first sector, a copy of the base block Windows had in memory.
struct LogHeader {
    bool usable = false;
    std::string problem;  // why it is not
    std::uint32_t type = 0;
    std::uint32_t sequence = 0;
};

LogHeader ReadLogHeader(const LogInput& log) {
    LogHeader header;
    const std::vector<std::uint8_t>& b = log.bytes;
    if (b.size() < kLogSector || std::memcmp(b.data(), "regf", 4) != 0) {
        header.problem = log.name + " is not a registry log";
        return header;
    }
    if (!ChecksumRight(b.data())) {
        header.problem = log.name + " is damaged (its base block's checksum is wrong)";
        return header;
    }
    header.type = LittleEndian32(b.data() + kBaseFileType);
    if (header.type != kTypeDirtyVectorLog && header.type != kTypeEntryLog) {
        header.problem =
            log.name + " is of a kind not known (file type " + Number(header.type) + ")";
        return header;
    }
    // Its numbers differ while its own write is under way: it is not complete.
    if (LittleEndian32(b.data() + kBasePrimarySequence) !=
        LittleEndian32(b.data() + kBaseSecondarySequence)) {
        header.problem = log.name + " was not completely written (its sequence numbers differ)";
        return header;
    }
    header.sequence = LittleEndian32(b.data() + kBasePrimarySequence);
    header.usable = true;
    return header;
}

// The bins from the first to the base block's length tile the hive: each
// one says where it is, and is a whole number of 4 KB pages.
bool BinsWhole(const std::vector<std::uint8_t>& image, std::string* why) {
    const std::uint64_t end = kFirstBin + LittleEndian32(image.data() + kBaseBinsSize);
    if (end > image.size()) {
        *why = "it is shorter than its base block says";
        return false;
    }
    for (std::uint64_t at = kFirstBin; at < end;) {
        const std::uint8_t* bin = image.data() + at;
        const std::uint32_t offset = LittleEndian32(bin + 4);
        const std::uint32_t size = LittleEndian32(bin + 8);
        if (std::memcmp(bin, "hbin", 4) != 0 || offset != at - kFirstBin || size < 4096 ||
            size % 4096 != 0 || size > end - at) {
            *why = "its hive bin at offset " + Number(at - kFirstBin) + " is not whole";
            return false;
        }
        at += size;
    }
    return true;
}

// The base block of a recovered image: sequence numbers equal, a primary
// file's type, the checksum right.
void CloseBaseBlock(std::vector<std::uint8_t>& image, std::uint32_t sequence) {
    PutLittleEndian32(image.data() + kBasePrimarySequence, sequence);
    PutLittleEndian32(image.data() + kBaseSecondarySequence, sequence);
    PutLittleEndian32(image.data() + kBaseFileType, kTypePrimary);
    PutLittleEndian32(image.data() + kBaseChecksum, BaseBlockChecksum(image.data()));
}

// The primary's base block, or the first sector of a log's copy over it when
// the primary's own is damaged.
void TakeBaseBlock(std::vector<std::uint8_t>& image, const LogInput& log) {
    std::memcpy(image.data(), log.bytes.data(), kLogSector);
    PutLittleEndian32(image.data() + kBaseFileType, kTypePrimary);
}

LogReplay Refuse(LogReplay replay, const std::string& reason) {
    replay.outcome = LogReplay::Outcome::Refused;
    replay.reason = reason;
    replay.entries.clear();
    replay.image.clear();
    return replay;
}

// --- The log entry format ----------------------------------------------

struct Page {
    std::uint32_t offset;  // from the first bin
    std::uint32_t size;
    std::size_t data;  // where its bytes are in the log
};

struct Entry {
    std::uint32_t sequence = 0;
    std::uint32_t flags = 0;
    std::uint32_t binsSize = 0;
    std::vector<Page> pages;
    std::string damage;  // set: the entry is not fit to be applied, and why
};

// The pages of an entry (hashes checked) whose `count` page references
// start at `refs` and whose bytes end at `end`: the pages follow the
// references in the same order. Sets the entry's damage if one does not fit.
void ReadPages(const std::vector<std::uint8_t>& b, std::size_t refs, std::size_t end,
               std::uint32_t count, Entry* entry) {
    const std::size_t first = refs + 8 * static_cast<std::size_t>(count);  // the first page
    const std::size_t room = end - first;
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* ref = b.data() + refs + 8 * static_cast<std::size_t>(i);
        const Page page{LittleEndian32(ref), LittleEndian32(ref + 4), first + used};
        if (page.size == 0 || page.size % kLogSector != 0 || page.offset % kLogSector != 0 ||
            static_cast<std::uint64_t>(page.offset) + page.size > entry->binsSize) {
            entry->damage = "a page it holds lies outside the hive";
            return;
        }
        if (page.size > room - used) {
            entry->damage = "its pages run past its end";
            return;
        }
        used += page.size;
        entry->pages.push_back(page);
    }
}

// The chain of entries a log holds from its start: each numbered one more
// than the one before. It ends at the first place that is not an entry or
// whose number does not follow (older entries left from before, or a gap).
std::vector<Entry> ReadChain(const LogInput& log) {
    std::vector<Entry> chain;
    const std::vector<std::uint8_t>& b = log.bytes;
    std::size_t at = kLogSector;
    while (at + 4 <= b.size() && std::memcmp(b.data() + at, "HvLE", 4) == 0) {
        Entry entry;
        if (b.size() - at < kEntryHeader) {
            // A header cut short: its number (if it is there) says whether it belongs.
            if (b.size() - at < kEntrySequence + 4) break;
            entry.sequence = LittleEndian32(b.data() + at + kEntrySequence);
            if (!chain.empty() && entry.sequence != chain.back().sequence + 1) break;
            entry.damage = "it is cut short";
            chain.push_back(entry);
            break;
        }
        const std::uint8_t* head = b.data() + at;
        entry.sequence = LittleEndian32(head + kEntrySequence);
        if (!chain.empty() && entry.sequence != chain.back().sequence + 1) break;
        entry.flags = LittleEndian32(head + kEntryFlags);
        entry.binsSize = LittleEndian32(head + kEntryBinsSize);
        const std::uint32_t size = LittleEndian32(head + kEntrySize);
        const std::uint32_t count = LittleEndian32(head + kEntryPageCount);
        if (size < kEntryHeader || size % kLogSector != 0) {
            entry.damage = "its size is not a whole number of sectors";
        } else if (size > b.size() - at) {
            entry.damage = "it runs past the end of the log (the log is cut short)";
        } else if (Marvin32(head + kEntryHeader, size - kEntryHeader, kLogEntrySeed) !=
                       LittleEndian64(head + kEntryHash1) ||
                   Marvin32(head, 32, kLogEntrySeed) != LittleEndian64(head + kEntryHash2)) {
            entry.damage = "its hash is wrong";
        } else if (entry.binsSize == 0 || entry.binsSize % 4096 != 0 ||
                   entry.binsSize > kLargestBins) {
            entry.damage = "its hive length is not a whole number of pages";
        } else if (count > (size - kEntryHeader) / 8) {
            entry.damage = "it counts more pages than it holds";
        } else {
            ReadPages(b, at + kEntryHeader, at + size, count, &entry);
        }
        chain.push_back(entry);
        if (!chain.back().damage.empty()) break;
        at += size;
    }
    return chain;
}

struct EntryLog {
    const LogInput* log;
    std::uint32_t sequence;  // its base block's
    std::vector<Entry> chain;
};

LogReplay ReplayEntries(const std::vector<std::uint8_t>& primary, std::vector<EntryLog> logs,
                        LogReplay replay) {
    replay.format = LogFormat::LogEntries;
    replay.image = primary;
    std::vector<std::uint8_t>& image = replay.image;
    if (!ChecksumRight(primary.data())) {
        // The newest copy of the base block: the one the last log began with.
        const EntryLog& newest = *std::max_element(
            logs.begin(), logs.end(),
            [](const EntryLog& a, const EntryLog& b) { return a.sequence < b.sequence; });
        TakeBaseBlock(image, *newest.log);
        replay.baseBlockFromLog = true;
    }
    std::uint32_t expected = LittleEndian32(image.data() + kBaseSecondarySequence);
    const std::uint32_t first = expected;
    // The entries that continue the hive, from whichever log holds the next
    // number; where two do, the one begun later (the other's is left over).
    std::size_t current = logs.size(), next = 0;
    for (;;) {
        std::size_t found = logs.size(), index = 0;
        if (current < logs.size() && next < logs[current].chain.size() &&
            logs[current].chain[next].sequence == expected) {
            found = current;
            index = next;
        } else {
            for (std::size_t l = 0; l < logs.size(); ++l) {
                if (l == current) continue;
                const auto& chain = logs[l].chain;
                for (std::size_t i = 0; i < chain.size(); ++i) {
                    if (chain[i].sequence != expected) continue;
                    if (found == logs.size() || logs[l].sequence > logs[found].sequence) {
                        found = l;
                        index = i;
                    }
                }
            }
        }
        if (found == logs.size()) break;
        const Entry& entry = logs[found].chain[index];
        if (!entry.damage.empty()) {
            return Refuse(replay, logs[found].log->name + ": the log entry with sequence number " +
                                      Number(entry.sequence) + " is damaged (" + entry.damage +
                                      ")");
        }
        const std::uint64_t end = kFirstBin + static_cast<std::uint64_t>(entry.binsSize);
        if (image.size() < end) image.resize(end, 0);
        for (const Page& page : entry.pages) {
            std::memcpy(image.data() + kFirstBin + page.offset,
                        logs[found].log->bytes.data() + page.data, page.size);
        }
        PutLittleEndian32(image.data() + kBaseBinsSize, entry.binsSize);
        PutLittleEndian32(image.data() + kBaseFlags, entry.flags);
        replay.entries.push_back({logs[found].log->name, entry.sequence,
                                  static_cast<std::uint32_t>(entry.pages.size())});
        current = found;
        next = index + 1;
        ++expected;
    }
    if (replay.entries.empty()) {
        // Nothing newer than the hive: the caller decides what that means.
        replay.image.clear();
        replay.baseBlockFromLog = false;
        replay.format = LogFormat::None;
        replay.reason =
            "its logs hold no entry that continues it (sequence number " + Number(first) + ")";
        return replay;
    }
    replay.sequenceAfter = expected;  // the last applied one's number + 1, as Windows writes it
    CloseBaseBlock(image, replay.sequenceAfter);
    replay.outcome = LogReplay::Outcome::Replayed;
    return replay;
}

// --- The dirty vector format -------------------------------------------

LogReplay ReplayDirtyVector(const std::vector<std::uint8_t>& primary, const LogInput& log,
                            LogReplay replay) {
    replay.format = LogFormat::DirtyVector;
    const std::vector<std::uint8_t>& b = log.bytes;
    const std::uint32_t binsSize = LittleEndian32(b.data() + kBaseBinsSize);
    const std::uint32_t sequence = LittleEndian32(b.data() + kBasePrimarySequence);
    if (binsSize == 0 || binsSize % 4096 != 0 || binsSize > kLargestBins) {
        return Refuse(replay, log.name + " does not fit its hive (its hive length " +
                                  Number(binsSize) + " is not a whole number of pages)");
    }
    const std::size_t bits = binsSize / kLogSector;
    const std::size_t bitmapBytes = (bits + 7) / 8;
    if (b.size() < kLogSector + 4 + bitmapBytes ||
        std::memcmp(b.data() + kLogSector, "DIRT", 4) != 0) {
        return Refuse(replay, log.name + " is damaged (its dirty vector is missing or cut short)");
    }
    const std::uint8_t* bitmap = b.data() + kLogSector + 4;
    const std::size_t pagesStart =
        (kLogSector + 4 + bitmapBytes + kLogSector - 1) / kLogSector * kLogSector;
    std::size_t dirty = 0;
    for (std::size_t i = 0; i < bits; ++i) dirty += (bitmap[i / 8] >> (i % 8)) & 1;
    if (pagesStart > b.size() || (b.size() - pagesStart) / kLogSector < dirty) {
        return Refuse(
            replay, log.name + " is cut short (it holds fewer pages than its dirty vector marks)");
    }
    replay.image = primary;
    std::vector<std::uint8_t>& image = replay.image;
    if (!ChecksumRight(primary.data())) {
        TakeBaseBlock(image, log);
        replay.baseBlockFromLog = true;
    }
    const std::uint64_t end = kFirstBin + static_cast<std::uint64_t>(binsSize);
    if (image.size() < end) image.resize(end, 0);
    std::size_t from = pagesStart;
    for (std::size_t i = 0; i < bits; ++i) {
        if (!((bitmap[i / 8] >> (i % 8)) & 1)) continue;
        std::memcpy(image.data() + kFirstBin + i * kLogSector, b.data() + from, kLogSector);
        from += kLogSector;
    }
    PutLittleEndian32(image.data() + kBaseBinsSize, binsSize);
    replay.entries.push_back({log.name, sequence, static_cast<std::uint32_t>(dirty)});
    // The write the log was made for is now complete: its number on both.
    replay.sequenceAfter =
        std::max(LittleEndian32(primary.data() + kBasePrimarySequence), sequence);
    CloseBaseBlock(image, replay.sequenceAfter);
    replay.outcome = LogReplay::Outcome::Replayed;
    return replay;
}

}  // namespace

bool PrimaryDirty(const std::uint8_t* baseBlock, std::size_t size) {
    if (size < kLogSector || std::memcmp(baseBlock, "regf", 4) != 0) return false;
    return LittleEndian32(baseBlock + kBasePrimarySequence) !=
               LittleEndian32(baseBlock + kBaseSecondarySequence) ||
           !ChecksumRight(baseBlock);
}

const char* LogFormatName(LogFormat format) {
    switch (format) {
        case LogFormat::None: return "none";
        case LogFormat::DirtyVector: return "dirty vector";
        case LogFormat::LogEntries: return "log entries";
    }
    return "?";
}

LogReplay ReplayLogs(const std::vector<std::uint8_t>& primary, const std::vector<LogInput>& logs) {
    LogReplay replay;
    // A file that is not a hive is for the opener to refuse.
    if (primary.size() < kFirstBin || std::memcmp(primary.data(), "regf", 4) != 0) return replay;
    replay.primarySequence = LittleEndian32(primary.data() + kBasePrimarySequence);
    replay.secondarySequence = LittleEndian32(primary.data() + kBaseSecondarySequence);
    const bool checksumRight = ChecksumRight(primary.data());
    const bool dirty = PrimaryDirty(primary.data(), primary.size());
    // The time that ties a dirty-vector log to its hive: the base block's;
    // when the base block is damaged, either that or the first bin's copy
    // of it (Windows' own damaged hives keep the base block's time right
    // and an older one in the first bin).
    const std::uint64_t stamp = LittleEndian64(primary.data() + kBaseTimestamp);
    const std::uint64_t binStamp = !checksumRight && primary.size() >= kFirstBinTimeStamp + 8
                                       ? LittleEndian64(primary.data() + kFirstBinTimeStamp)
                                       : stamp;

    std::vector<EntryLog> entryLogs;
    const LogInput* vectorLog = nullptr;
    std::uint32_t vectorSequence = 0;
    std::vector<std::string> problems;
    for (const LogInput& log : logs) {
        if (log.bytes.empty()) continue;  // kept empty beside a hive that uses the others
        const LogHeader header = ReadLogHeader(log);
        if (!header.usable) {
            problems.push_back(header.problem);
            continue;
        }
        if (header.type == kTypeEntryLog) {
            entryLogs.push_back({&log, header.sequence, ReadChain(log)});
        } else if (LittleEndian64(log.bytes.data() + kBaseTimestamp) != stamp &&
                   LittleEndian64(log.bytes.data() + kBaseTimestamp) != binStamp) {
            problems.push_back(log.name +
                               " belongs to another state of the hive (its time stamp differs)");
        } else if (!vectorLog || header.sequence > vectorSequence) {
            vectorLog = &log;
            vectorSequence = header.sequence;
        }
    }

    if (!entryLogs.empty()) {
        LogReplay done = ReplayEntries(primary, entryLogs, replay);
        std::string why;
        if (done.outcome == LogReplay::Outcome::Replayed && !BinsWhole(done.image, &why))
            return Refuse(done, "the hive recovered from its logs is not whole (" + why + ")");
        if (done.outcome != LogReplay::Outcome::Clean) return done;
        if (dirty && !vectorLog) problems.push_back(done.reason);
    }
    // A clean hive's dirty-vector log is replayed only if it is newer.
    if (vectorLog && (dirty || vectorSequence > replay.secondarySequence)) {
        LogReplay done = ReplayDirtyVector(primary, *vectorLog, replay);
        std::string why;
        if (done.outcome == LogReplay::Outcome::Replayed && !BinsWhole(done.image, &why))
            return Refuse(done, "the hive recovered from its logs is not whole (" + why + ")");
        return done;
    }
    if (!dirty) return replay;
    std::string reason = checksumRight
                             ? "it was not completely written (its sequence numbers are " +
                                   Number(replay.primarySequence) + " and " +
                                   Number(replay.secondarySequence) + ")"
                             : "its base block is damaged (its checksum is wrong)";
    if (problems.empty()) {
        reason += " and no log beside it holds what it lacks";
    } else {
        reason += " and its logs cannot be replayed: " + problems.front();
        for (std::size_t i = 1; i < problems.size(); ++i) reason += "; " + problems[i];
    }
    return Refuse(replay, reason);
}

}  // namespace klarix::hive
