// The native klarix over hives that were not cleanly written: the newest
// state only in their logs (in the log-entry format), as a PC switched off
// by its power button leaves them. What is examined and repaired is the hive
// as recovered; the hive written is clean, so that Windows replays nothing
// over the repair; the logs are backed up with it and left as they were; a
// replay that cannot be certain changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "hive_fixture.h"
#include "hive_keys.h"
#include "hive_logs.h"
#include "log_writer.h"
#include "offline_command.h"
#include "offline_klarix.h"
#include "worm_damage.h"

namespace klarix::testing {
namespace {

namespace fs = std::filesystem;

// SOFTWARE and NTUSER.DAT, each a clean primary at 11/10 whose log (LOG1,
// named in another letter case) holds entry 10: the worm's damage.
struct DirtyHives {
    ScratchDir dir;
    std::string software = dir.File("SOFTWARE");
    std::string ntuser = dir.File("NTUSER.DAT");
    std::string softwareLog = dir.File("software.Log1");
    std::string ntuserLog = dir.File("NTUSER.DAT.LOG1");

    DirtyHives() {
        MemoryRegistry clean, damaged;
        PlantCleanSystem(clean);
        PlantWormDamage(damaged);
        Dirty(
            software, softwareLog, [&](const std::string& p) { WriteHives(clean, p, ""); },
            [&](const std::string& p) { WriteHives(damaged, p, ""); });
        auto policy = [](std::uint8_t value) {
            return [value](const std::string& p) {
                WriteHive(p, {{kPolicyKeyPath, {{kPolicyValueName, kRegDword, {value, 0, 0, 0}}}}});
            };
        };
        Dirty(ntuser, ntuserLog, policy(0), policy(1));
        WriteFileBytes(dir.File("NTUSER.DAT.LOG2"), {});  // as Windows keeps it, empty
    }

    using Write = std::function<void(const std::string&)>;
    void Dirty(const std::string& path, const std::string& log, const Write& stale,
               const Write& fresh) {
        stale(path + ".stale");
        fresh(path + ".fresh");
        Bytes primary = FileBytes(path + ".stale");
        const Bytes newer = FileBytes(path + ".fresh");
        fs::remove(path + ".stale");
        fs::remove(path + ".fresh");
        ASSERT_EQ(U32At(primary, 36), U32At(newer, 36));  // the same root cell
        SetSequence(primary, 11, 10);
        WriteFileBytes(path, primary);
        WriteFileBytes(log, EntryLog(primary, 10, {{10, BinsSize(newer), {AllBins(newer)}}}));
    }

    std::vector<std::string> Args(const char* command) const {
        return {command, "--software", software, "--ntuser", ntuser};
    }

    std::map<std::string, Bytes> Files() const {
        std::map<std::string, Bytes> files;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            files[entry.path().filename().string()] = FileBytes(entry.path().string());
        return files;
    }
};

TEST(DirtyHives, FixRepairsTheRecoveredHiveAndWritesItClean) {
    DirtyHives hives;
    const auto before = hives.Files();
    hive::FileOps ops;

    // Checked as recovered: the damage is only in the logs.
    const Outcome check = Klarix(hives.Args("check"), ops);
    EXPECT_EQ(check.code, 1) << check.out << check.err;
    EXPECT_NE(check.out.find("Dirty hives, replayed"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(hives.softwareLog + ": entry 10 (1 page)"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find(hives.ntuserLog + ": entry 10"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("sequence numbers afterwards: 11 and 11"), std::string::npos);
    const auto afterCheck = hives.Files();  // named: the call reads the files again
    EXPECT_EQ(afterCheck, before);

    const Outcome json = Klarix({"check", "--json", "--software", hives.software}, ops);
    const auto document = nlohmann::json::parse(json.out);
    ASSERT_EQ(document["replayed"].size(), 1u);
    const auto& replayed = document["replayed"][0];
    EXPECT_EQ(replayed["hive"], hives.software);
    EXPECT_EQ(replayed["format"], "log entries");
    EXPECT_EQ(replayed["sequenceBefore"], nlohmann::json::array({11, 10}));
    EXPECT_EQ(replayed["entries"][0]["log"], hives.softwareLog);
    EXPECT_EQ(replayed["entries"][0]["sequence"], 10);
    EXPECT_EQ(replayed["sequenceAfter"], 11);

    const Outcome fix = Klarix(hives.Args("fix"), ops);
    ASSERT_EQ(fix.code, 0) << fix.out << fix.err;
    const auto after = hives.Files();
    for (const std::string name : {"SOFTWARE", "NTUSER.DAT"}) {
        SCOPED_TRACE(name);
        // Clean: equal numbers past the replayed entry's, checksum right.
        const Bytes& written = after.at(name);
        EXPECT_EQ(U32At(written, 4), U32At(written, 8));
        EXPECT_GT(U32At(written, 4), 10u);
        EXPECT_FALSE(hive::PrimaryDirty(written.data(), written.size()));
        // The original and its logs backed up byte for byte; the logs left.
        const std::string stamp = ".klarix-backup-20260101-000000";
        EXPECT_EQ(after.at(name + stamp), before.at(name));
    }
    for (const std::string log : {"software.Log1", "NTUSER.DAT.LOG1", "NTUSER.DAT.LOG2"}) {
        SCOPED_TRACE(log);
        EXPECT_EQ(after.at(log), before.at(log));
        EXPECT_EQ(after.at(log + ".klarix-backup-20260101-000000"), before.at(log));
        EXPECT_NE(fix.out.find("its log backed up as " + hives.dir.File(log) + ".klarix-backup"),
                  std::string::npos);
    }

    // Beside its logs, the written hive is clean and newer than they are:
    // nothing is replayed over the repair, and nothing is left to repair.
    const Outcome again = Klarix(hives.Args("check"), ops);
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("Dirty hives"), std::string::npos) << again.out;
}

// Hives named without a folder, from their own: their logs are found beside
// them and named as they are, and the fix writes them clean there.
TEST(DirtyHives, HivesNamedWithoutAFolderAreReplayedFromTheirLogs) {
    DirtyHives hives;
    const fs::path was = fs::current_path();
    fs::current_path(hives.dir.Path());
    hive::FileOps ops;
    const Outcome check =
        Klarix({"check", "--software", "SOFTWARE", "--ntuser", "NTUSER.DAT"}, ops);
    const Outcome fix = Klarix({"fix", "--software", "SOFTWARE", "--ntuser", "NTUSER.DAT"}, ops);
    const Outcome again =
        Klarix({"check", "--software", "SOFTWARE", "--ntuser", "NTUSER.DAT"}, ops);
    fs::current_path(was);
    EXPECT_EQ(check.code, 1) << check.out << check.err;
    EXPECT_NE(check.out.find("software.Log1: entry 10 (1 page)"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("./"), std::string::npos) << check.out;
    EXPECT_EQ(fix.code, 0) << fix.out << fix.err;
    EXPECT_NE(fix.out.find("its log backed up as software.Log1.klarix-backup"), std::string::npos)
        << fix.out;
    EXPECT_EQ(again.code, 0) << again.out << again.err;
}

// A key the stale primary holds as a registry link and the log as a plain
// key (its record rewritten in place): Windows loads the plain key, so the
// repair reads the key's flags where hivex reads the key, in the recovered
// image, and repairs the command below it.
TEST(DirtyHives, AKeyIsJudgedALinkAsTheLogLeftIt) {
    DirtyHives hives;
    MemoryRegistry damaged;
    PlantWormDamage(damaged);
    hives.Dirty(
        hives.software, hives.softwareLog,
        [&](const std::string& p) {
            WriteHives(damaged, p, "");
            ASSERT_TRUE(MakeHiveLink(p, "Classes\\exefile", "\\Registry\\Machine\\Software"));
        },
        [&](const std::string& p) { WriteHives(damaged, p, ""); });
    hive::FileOps ops;
    auto run = [&](const char* command) {
        return Klarix({command, "--software", hives.software}, ops);
    };
    const Outcome check = run("check");
    EXPECT_EQ(check.code, 1) << check.out << check.err;
    const Outcome fix = run("fix");
    EXPECT_EQ(fix.code, 0) << fix.out << fix.err;
    const Outcome again = run("check");
    EXPECT_EQ(again.code, 0) << again.out << again.err;
}

// A replay that cannot be certain: check and fix both refuse, with one line
// naming the hive and what to do, and every file stays as it was.
TEST(DirtyHives, AnUncertainReplayChangesNothing) {
    struct Case {
        const char* label;
        std::function<void(DirtyHives&)> spoil;
        const char* reason;
        bool replay = true;  // else it is about the files, not what Windows would replay
    } const cases[] = {
        {"a damaged entry",
         [](DirtyHives& h) {
             Bytes log = FileBytes(h.softwareLog);
             log[EntryOffset(log, 0) + 1000] ^= 1;
             WriteFileBytes(h.softwareLog, log);
         },
         "is damaged (its hash is wrong)"},
        {"no log", [](DirtyHives& h) { fs::remove(h.softwareLog); }, "no log beside it"},
        {"a log that is a symbolic link",
         [](DirtyHives& h) {
             fs::rename(h.softwareLog, h.dir.File("elsewhere"));
             fs::create_symlink(h.dir.File("elsewhere"), h.softwareLog);
         },
         "is a symbolic link", false},
        {"two logs that differ only in letter case",
         [](DirtyHives& h) { fs::copy_file(h.softwareLog, h.dir.File("SOFTWARE.LOG1")); },
         "has two logs", false},
    };
    for (const Case& c : cases) {
        for (const char* command : {"check", "fix"}) {
            SCOPED_TRACE(std::string(c.label) + ", " + command);
            DirtyHives hives;
            c.spoil(hives);
            const auto before = hives.Files();
            hive::FileOps ops;
            const Outcome run = Klarix(hives.Args(command), ops);
            EXPECT_EQ(run.code, 3) << run.out << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.err.find("klarix: " + hives.software + ": "), 0u) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_EQ(
                run.err.find("start Windows once and shut it down fully") != std::string::npos,
                c.replay);
            const auto after = hives.Files();
            EXPECT_EQ(after, before);
        }
    }
}

// A log written while the hive is being repaired would be replayed over the
// repair, or lost: the hive is not replaced, and no backup is left behind.
class LogWrittenMeanwhile : public hive::FileOps {
public:
    explicit LogWrittenMeanwhile(std::string log) : log_(std::move(log)) {}
    bool CopyInto(const hive::Directory& dir, const std::string& from, int out,
                  const std::string& outName, std::uint64_t* hash, std::string* error) override {
        const bool copied = FileOps::CopyInto(dir, from, out, outName, hash, error);
        if (dir.Named(from) != log_) {
            std::ofstream(log_, std::ios::app | std::ios::binary) << std::string(512, 'x');
        }
        return copied;
    }

private:
    std::string log_;
};

TEST(DirtyHives, ALogChangedBeforeTheSaveStopsIt) {
    DirtyHives hives;
    LogWrittenMeanwhile ops(hives.softwareLog);
    const auto before = hives.Files();
    const Outcome run = Klarix({"fix", "--software", hives.software}, ops);
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("was changed by another program"), std::string::npos) << run.err;
    auto after = hives.Files();
    EXPECT_EQ(after.at("SOFTWARE"), before.at("SOFTWARE"));
    after.erase("software.Log1");
    auto expected = before;
    expected.erase("software.Log1");
    EXPECT_EQ(after, expected);  // no backup left behind
}

}  // namespace
}  // namespace klarix::testing
