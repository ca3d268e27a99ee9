// Hives and logs that Windows itself wrote (tests/hive/windows-logs, see its
// NOTICE.md): what the replay makes of them is what Windows makes of them.
#include <gtest/gtest.h>
#include <hivex.h>

#include <filesystem>

#include "hive_file.h"
#include "hive_fixture.h"
#include "hive_log_files.h"
#include "log_writer.h"

namespace klarix::testing {
namespace {

namespace fs = std::filesystem;
using hive::LogReplay;

// A copy of one sample's folder (the originals stay read-only in the tree).
std::string CopySample(const ScratchDir& dir, const std::string& folder, const std::string& hive) {
    const fs::path from = fs::path(KLARIX_WINDOWS_LOGS) / folder;
    if (fs::is_directory(from)) {
        for (const auto& entry : fs::directory_iterator(from)) {
            fs::copy_file(entry.path(), dir.Path() / entry.path().filename());
            fs::permissions(dir.Path() / entry.path().filename(),
                            fs::perms::owner_read | fs::perms::owner_write);
        }
    } else {
        fs::copy_file(from, dir.Path() / hive);
        fs::permissions(dir.Path() / hive, fs::perms::owner_read | fs::perms::owner_write);
    }
    return dir.File(hive);
}

TEST(WindowsLogs, ReplayMatchesWindows) {
    struct Case {
        const char* folder;
        const char* hive;
        bool replayed;
        const char* format;
        std::vector<std::pair<std::string, std::uint32_t>> entries;  // log suffix, sequence
        std::uint32_t sequenceAfter;
        bool baseBlockFromLog;
        const char* refusal;  // part of the reason
    } const cases[] = {
        // Windows 10 took entries 3 to 5 from LOG2 and wrote 6 and 6 after
        // them; LOG1's only entry (2) is older than the hive.
        {"NewDirtyHive2",
         "NewDirtyHive",
         true,
         "log entries",
         {{".LOG2", 3}, {".LOG2", 4}, {".LOG2", 5}},
         6,
         false,
         ""},
        {"BadBaseBlockHive", "BadBaseBlockHive", true, "dirty vector", {{".LOG1", 5}}, 5, true, ""},
        {"BadLogHive1", "BadLogHive", false, "", {}, 0, false, "checksum is wrong"},
        {"BadLogHive3", "BadLogHive", false, "", {}, 0, false, "checksum is wrong"},
        {"TruncatedDirtyHive", "TruncatedDirtyHive", false, "", {}, 0, false, "no log beside it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ScratchDir dir;
        const std::string path = CopySample(dir, c.folder, c.hive);
        std::vector<std::pair<std::string, Bytes>> before;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            before.emplace_back(entry.path().string(), FileBytes(entry.path().string()));
        std::string error;
        const auto file = hive::HiveFile::Open(path, true, &error);
        if (!c.replayed) {
            EXPECT_FALSE(file);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_EQ(error.find(path + ": "), 0u) << error;
            EXPECT_NE(error.find("start Windows once"), std::string::npos) << error;
        } else {
            ASSERT_TRUE(file) << error;
            const LogReplay& replay = file->Logs().Replay();
            ASSERT_EQ(replay.outcome, LogReplay::Outcome::Replayed);
            EXPECT_EQ(hive::LogFormatName(replay.format), std::string(c.format));
            std::vector<std::pair<std::string, std::uint32_t>> applied;
            for (const auto& e : replay.entries)
                applied.emplace_back(e.log.substr(e.log.rfind('.')), e.sequence);
            EXPECT_EQ(applied, c.entries);
            EXPECT_EQ(replay.sequenceAfter, c.sequenceAfter);
            EXPECT_EQ(replay.baseBlockFromLog, c.baseBlockFromLog);
        }
        // Reading changes nothing, the logs included.
        for (const auto& [name, bytes] : before) EXPECT_EQ(FileBytes(name), bytes) << name;
    }
}

// The key Windows' recovery makes readable can be read through hivex: it
// reads the recovered image, not the stale file.
TEST(WindowsLogs, HivexReadsTheRecoveredImage) {
    ScratchDir dir;
    const std::string path = CopySample(dir, "BadBaseBlockHive", "BadBaseBlockHive");
    std::string error;
    const auto file = hive::HiveFile::Open(path, false, &error);
    ASSERT_TRUE(file) << error;
    hive_h* h = file->Handle();
    ASSERT_TRUE(h);
    const hive_node_h key = hivex_node_get_child(h, hivex_root(h), "key_with_many_subkeys");
    ASSERT_NE(key, 0u);
    hive_node_h* children = hivex_node_children(h, key);
    ASSERT_TRUE(children);
    std::size_t count = 0;
    while (children[count]) ++count;
    free(children);
    EXPECT_GT(count, 0u);
    EXPECT_EQ(file->MinorVersion(), 3u);  // the damaged base block said 1
}

}  // namespace
}  // namespace klarix::testing
