// The replay of a dirty hive's logs, case by case: a stale primary whose
// newest state is only in its logs, in both formats, and each way a log can
// be spoilt. Every case either recovers exactly the newer hive, leaves a
// hive with nothing newer alone, or refuses with a reason.
#include "hive_logs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "empty_hive.h"
#include "hive_fixture.h"
#include "log_writer.h"

namespace klarix::testing {
namespace {

using hive::LogFormat;
using hive::LogInput;
using hive::LogReplay;
using Outcome = LogReplay::Outcome;

// Writes a hive with one root value to a scratch directory and returns the file's bytes. The data
// repeats the name's first character, so "Old" with 200 gives 200 bytes of 'O' and each fixture
// hive has distinct bins. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that
// returns a value.
Bytes HiveWithRootValue(const std::string& name, std::size_t dataBytes) {
    ScratchDir dir;
    hive::EmptyHiveOptions options;
    options.timestamp = 0x01D0000000000000ull;
    options.rootValues = {{name, 3, Bytes(dataBytes, static_cast<std::uint8_t>(name[0]))}};
    std::string error;
    EXPECT_TRUE(hive::WriteEmptyHive(dir.File("hive"), options, &error)) << error;
    return FileBytes(dir.File("hive"));
}

// The hive as Windows last wrote it to its primary file (`stale`), and the
// newer state its logs must bring back (`fresh`, and `grown`, which needs
// more bins than the primary has).
struct Hives {
    Bytes stale = HiveWithRootValue("Old", 200);
    Bytes fresh = HiveWithRootValue("New", 300);
    // 9000 bytes cannot fit in one 4096-byte bin, while 200 and 300 leave the size of the bins
    // equal; the test asserts both relations before it runs a case.
    Bytes grown = HiveWithRootValue("Big", 9000);
};

const Hives& Fixture() {
    static const Hives hives;
    return hives;
}

// Leaves out the 4096-byte base block and whatever follows the bins, so numbers and checksums do
// not enter a comparison. The hive must hold at least 4096 + BinsSize bytes.
Bytes Bins(const Bytes& hive) {
    return Bytes(hive.begin() + 4096, hive.begin() + 4096 + BinsSize(hive));
}

// The stale primary, dirty at 11/10 unless told otherwise.
Bytes Primary(std::uint32_t primary = 11, std::uint32_t secondary = 10) {
    Bytes hive = Fixture().stale;
    // Unequal numbers mark a write begun and not finished. With 11/10 the replay starts at log
    // entry 10, the secondary number, so entries 8 and 9 count as already written.
    SetSequence(hive, primary, secondary);
    return hive;
}

// One page record spans all the bins, so this entry alone produces `hive`, whatever the bins held
// before. It also declares that hive's bins size, which the growth case relies on.
PlannedLogEntry Entry(std::uint32_t sequence, const Bytes& hive) {
    return {sequence, BinsSize(hive), {AllBins(hive)}};
}

// Two entries that only together make `fresh`: its first half, then the rest.
PlannedLogEntry FirstHalf(std::uint32_t sequence) {
    const Bytes& f = Fixture().fresh;
    return {sequence, BinsSize(f), {PageOf(f, 0, 2048)}};
}
PlannedLogEntry SecondHalf(std::uint32_t sequence) {
    const Bytes& f = Fixture().fresh;
    // Starts where FirstHalf stops and runs to the end of the bins, so the two pages meet without
    // gap or overlap.
    return {sequence, BinsSize(f), {PageOf(f, 2048, BinsSize(f) - 2048)}};
}

void Flip(Bytes& bytes, std::size_t at) {
    bytes.at(at) ^= 0x5A;
}

struct Case {
    const char* label;
    std::function<void(Bytes& primary, std::vector<LogInput>& logs)> make;
    Outcome outcome;
    // Replayed: the log and number of each entry applied, and the newer
    // hive whose bins the image must hold.
    std::vector<std::pair<std::string, std::uint32_t>> entries = {};
    // Points into the shared fixture. Every Replayed row sets it, because the checks after a
    // replay dereference it without a null test.
    const Bytes* result = nullptr;
    LogFormat format = LogFormat::LogEntries;
};

// The names given here are the ones a replay reports in its entries. With one argument LOG2 is
// present but empty, which is not the same as handing over no logs.
std::vector<LogInput> Logs(Bytes log1, Bytes log2 = {}) {
    return {{"LOG1", std::move(log1)}, {"LOG2", std::move(log2)}};
}

TEST(HiveLogs, Cases) {
    const Hives& h = Fixture();
    // Without a larger `grown` the growth cases would prove nothing. In the Replayed cases the
    // entries to be ignored also carry `grown`, so that one wrongly applied last would show in the
    // size of the bins.
    ASSERT_GT(BinsSize(h.grown), BinsSize(h.stale));
    ASSERT_EQ(BinsSize(h.fresh), BinsSize(h.stale));
    const Case cases[] = {
        // Log entries.
        {"one entry",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs(EntryLog(h.stale, 10, {Entry(10, h.fresh)}));
         },
         Outcome::Replayed,
         {{"LOG1", 10}},
         &h.fresh},
        {"entries in turn, then a switch to LOG2",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs(EntryLog(h.stale, 10, {FirstHalf(10)}),
                         EntryLog(h.stale, 11, {SecondHalf(11)}));
         },
         Outcome::Replayed,
         {{"LOG1", 10}, {"LOG2", 11}},
         &h.fresh},
        {"LOG2 begun first, LOG1 after it: taken by their numbers",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             // LOG1 holds entry 11 and LOG2 entry 10. Reading the files in name order would meet
             // 11 first; the expected list has LOG2's 10 applied before LOG1's 11.
             logs = Logs(EntryLog(h.stale, 11, {SecondHalf(11)}),
                         EntryLog(h.stale, 10, {FirstHalf(10)}));
         },
         Outcome::Replayed,
         {{"LOG2", 10}, {"LOG1", 11}},
         &h.fresh},
        {"entries already in the primary are passed over",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             // Entry 10 overwrites whatever 8 and 9 would have left, so the bins alone could not
             // tell that they were skipped. The list of applied entries, which holds just 10,
             // does.
             logs = Logs(
                 EntryLog(h.stale, 8, {Entry(8, h.grown), Entry(9, h.grown), Entry(10, h.fresh)}));
         },
         Outcome::Replayed,
         {{"LOG1", 10}},
         &h.fresh},
        {"a leftover log older than the other is not used",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs(EntryLog(h.stale, 7, {Entry(7, h.grown), Entry(8, h.grown)}),
                         EntryLog(h.stale, 10, {Entry(10, h.fresh)}));
         },
         Outcome::Replayed,
         {{"LOG2", 10}},
         &h.fresh},
        {"a gap ends the replay",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             // Number 11 is missing. The replay keeps the state reached at 10 and does not jump to
             // 12, whose larger bins would show.
             logs = Logs(EntryLog(h.stale, 10, {Entry(10, h.fresh), Entry(12, h.grown)}));
         },
         Outcome::Replayed,
         {{"LOG1", 10}},
         &h.fresh},
        {"older entries after the chain end it",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs(EntryLog(h.stale, 10, {Entry(10, h.fresh), Entry(4, h.grown)}));
         },
         Outcome::Replayed,
         {{"LOG1", 10}},
         &h.fresh},
        {"the hive grows as the entry says",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs(EntryLog(h.stale, 10, {Entry(10, h.grown)}));
         },
         Outcome::Replayed,
         {{"LOG1", 10}},
         &h.grown},
        {"a clean hive whose log holds a newer entry",
         [&](Bytes& p, auto& logs) {
             p = Primary(10, 10);
             // Equal numbers do not by themselves mean there is nothing to do: entry 10 is not
             // below the secondary number 10, so it is applied. The next case holds 8 and 9, both
             // below 10, and is Clean.
             logs = Logs(EntryLog(h.stale, 10, {Entry(10, h.fresh)}));
         },
         Outcome::Replayed,
         {{"LOG1", 10}},
         &h.fresh},
        {"a clean hive with logs older than itself",
         [&](Bytes& p, auto& logs) {
             p = Primary(10, 10);
             logs = Logs(EntryLog(h.stale, 8, {Entry(8, h.fresh), Entry(9, h.fresh)}));
         },
         Outcome::Clean},
        {"a clean hive with empty logs",
         [&](Bytes& p, auto& logs) {
             p = Primary(10, 10);
             logs = Logs({}, {});
         },
         Outcome::Clean},
        {"a dirty hive whose logs are older than itself",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             // The same two entries that leave a clean 10/10 hive alone lead to a refusal at
             // 11/10, since the unfinished write needs entry 10 and neither log has it.
             logs = Logs(EntryLog(h.stale, 8, {Entry(8, h.fresh), Entry(9, h.fresh)}));
         },
         Outcome::Refused},
        {"a dirty hive with no log",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = {};
         },
         Outcome::Refused},
        {"a dirty hive with empty logs",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs({}, {});
         },
         Outcome::Refused},
        {"the first entry's page hash is wrong",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = EntryLog(h.stale, 10, {Entry(10, h.fresh)});
             Flip(log, EntryOffset(log, 0) + 600);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"the second entry's header hash is wrong, before the numbers end",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = EntryLog(h.stale, 10, {FirstHalf(10), SecondHalf(11)});
             // Offset 32 is where the header's own hash sits. Entry 10 is intact, yet its half is
             // not returned: a broken entry that should come next refuses the whole replay, unlike
             // a missing number, which merely ends it.
             Flip(log, EntryOffset(log, 1) + 32);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"an entry's pages counted past its end",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = EntryLog(h.stale, 10, {Entry(10, h.fresh)});
             PutU32At(log, EntryOffset(log, 0) + 20, 1000000);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"a log cut short in its entry",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = EntryLog(h.stale, 10, {Entry(10, h.fresh)});
             log.resize(log.size() - 1024);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"a log cut short in an entry's header",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = EntryLog(h.stale, 10, {FirstHalf(10), SecondHalf(11)});
             log.resize(EntryOffset(log, 1) + 20);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"a page outside the hive",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             PlannedLogEntry entry = Entry(10, h.fresh);
             // Page offsets count from the first bin. This page is as long as all the bins, so
             // moved to 4096 it ends 4096 bytes beyond the size its entry declares.
             entry.pages[0].offset = 4096;
             logs = Logs(EntryLog(h.stale, 10, {entry}));
         },
         Outcome::Refused},
        {"an entry whose bins do not tile the hive",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             PlannedLogEntry entry = Entry(10, h.fresh);
             std::memcpy(entry.pages[0].bytes.data(), "nbin", 4);
             logs = Logs(EntryLog(h.stale, 10, {entry}));
         },
         Outcome::Refused},
        {"a log whose base block is damaged",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = EntryLog(h.stale, 10, {Entry(10, h.fresh)});
             Flip(log, 100);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"a log of a kind not known",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = EntryLog(h.stale, 10, {Entry(10, h.fresh)});
             PutU32At(log, 28, 2);
             // With the checksum put right, the changed type at offset 28 is left as the reason to
             // refuse. The case before leaves the checksum wrong, and that is its reason.
             PutChecksum(log);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"a damaged base block taken from the log",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             // Byte 200 is inside the range the base block's checksum covers, so the primary's own
             // numbers cannot be relied on and the log's base block has to stand in for them.
             Flip(p, 200);
             logs = Logs(EntryLog(h.stale, 10, {Entry(10, h.fresh)}));
         },
         Outcome::Replayed,
         {{"LOG1", 10}},
         &h.fresh},
        // The dirty vector.
        {"dirty pages",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs(DirtyVectorLog(h.fresh, p, 11));
         },
         Outcome::Replayed,
         {{"LOG1", 11}},
         &h.fresh,
         LogFormat::DirtyVector},
        {"dirty pages that grow the hive",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs(DirtyVectorLog(h.grown, p, 11));
         },
         Outcome::Replayed,
         {{"LOG1", 11}},
         &h.grown,
         LogFormat::DirtyVector},
        {"dirty pages over a damaged base block",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             logs = Logs(DirtyVectorLog(h.fresh, p, 11));
             // The flip comes after the log is built from `p`; done earlier, the damage could be
             // carried into the log.
             Flip(p, 200);
         },
         Outcome::Replayed,
         {{"LOG1", 11}},
         &h.fresh,
         LogFormat::DirtyVector},
        {"a dirty-vector log of another state of the hive",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = DirtyVectorLog(h.fresh, p, 11);
             // Offset 12 is the timestamp, by which a dirty-vector log is matched to its hive. The
             // checksum is redone so that the mismatch alone decides.
             PutU32At(log, 12, 12345);
             PutChecksum(log);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"a dirty-vector log cut short",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = DirtyVectorLog(h.fresh, p, 11);
             log.resize(log.size() - 512);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"a dirty-vector log not completely written",
         [&](Bytes& p, auto& logs) {
             p = Primary();
             Bytes log = DirtyVectorLog(h.fresh, p, 11);
             PutU32At(log, 8, 10);
             PutChecksum(log);
             logs = Logs(log);
         },
         Outcome::Refused},
        {"a clean hive beside a dirty-vector log no newer than itself",
         [&](Bytes& p, auto& logs) {
             p = Primary(11, 11);
             // Number 11 equals the primary's, so there is nothing newer. Entry logs differ here:
             // an entry whose number equals a clean primary's is still applied.
             logs = Logs(DirtyVectorLog(h.fresh, p, 11));
         },
         Outcome::Clean},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes primary;
        std::vector<LogInput> logs;
        c.make(primary, logs);
        const LogReplay replay = hive::ReplayLogs(primary, logs);
        ASSERT_EQ(replay.outcome, c.outcome) << replay.reason;
        if (c.outcome == Outcome::Refused) {
            EXPECT_FALSE(replay.reason.empty());
            EXPECT_TRUE(replay.image.empty());
            continue;
        }
        if (c.outcome == Outcome::Clean) {
            EXPECT_TRUE(replay.image.empty());
            EXPECT_TRUE(replay.entries.empty());
            continue;
        }
        EXPECT_EQ(replay.format, c.format);
        std::vector<std::pair<std::string, std::uint32_t>> applied;
        for (const hive::ReplayedEntry& e : replay.entries) applied.emplace_back(e.log, e.sequence);
        EXPECT_EQ(applied, c.entries);
        // Bins() copies without checking the length, so the size has to hold before it runs. A
        // longer image is accepted, because a hive file may go on after its bins.
        ASSERT_GE(replay.image.size(), 4096u + BinsSize(*c.result));
        EXPECT_EQ(BinsSize(replay.image), BinsSize(*c.result));
        EXPECT_TRUE(Bins(replay.image) == Bins(*c.result));
        // Clean afterwards: equal numbers past every entry applied, a primary
        // file's type, the checksum right.
        const std::uint32_t after = U32At(replay.image, 4);
        EXPECT_EQ(after, U32At(replay.image, 8));
        EXPECT_EQ(after, replay.sequenceAfter);
        // After entry 10 the number must be 11 or more, or the same entry would count as newer at
        // the next replay. A dirty-vector log numbered 11 may leave 11, hence the one subtracted:
        // 11 > 10.
        EXPECT_GT(after, applied.back().second - (c.format == LogFormat::DirtyVector ? 1 : 0));
        EXPECT_EQ(U32At(replay.image, 28), 0u);
        EXPECT_FALSE(hive::PrimaryDirty(replay.image.data(), replay.image.size()));
        // Only the base block's bookkeeping differs from the newer hive's.
        EXPECT_EQ(std::memcmp(replay.image.data() + 48, c.result->data() + 48, 64), 0);
    }
}

}  // namespace
}  // namespace klarix::testing
