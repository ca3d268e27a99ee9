// The transaction logs beside one hive file (NAME.LOG, NAME.LOG1, NAME.LOG2,
// in any letter case), read once when the hive is opened, and what their
// replay made of the hive. A dirty hive is examined and repaired as
// recovered: its image is then a memory file that hivex and the cell editor
// read instead of the stale primary. The logs themselves are never written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hive_logs.h"

namespace klarix::hive {

class HiveLogs {
public:
    // Finds and reads the logs beside the hive at `path` (open as `fd`, of
    // `size` bytes) and replays them if the hive needs it. Null, with one
    // line naming the hive and saying what to do, if a log cannot be read
    // safely or the replay is refused.
    static std::unique_ptr<HiveLogs> Read(const std::string& path, int fd, std::uint64_t size,
                                          std::string* error);
    ~HiveLogs();
    HiveLogs(const HiveLogs&) = delete;
    HiveLogs& operator=(const HiveLogs&) = delete;

    // The logs found, empty ones included, LOG1, LOG2 then LOG.
    const std::vector<std::string>& Paths() const { return paths_; }
    // What the replay did (no image: that is in Descriptor()).
    const LogReplay& Replay() const { return replay_; }
    bool Replayed() const { return replay_.outcome == LogReplay::Outcome::Replayed; }
    // The recovered image, a memory file; -1 when the hive was clean.
    int Descriptor() const { return memoryFd_; }
    std::uint64_t ImageSize() const { return imageSize_; }
    // The content hash of each log, by Paths() order, as read.
    const std::vector<std::uint64_t>& Hashes() const { return hashes_; }
    // Which files were found, and each one's identity and content: equal for
    // two readings of the same, unchanged logs.
    const std::string& Fingerprint() const { return fingerprint_; }

    // Gives back the recovered image's memory (a parked or released hive).
    void DropImage();

    // True if the logs beside the hive are still those read.
    bool StillTheLogsRead(const std::string& path, std::string* why) const;

private:
    HiveLogs() = default;
    std::vector<std::string> paths_;
    std::vector<std::uint64_t> hashes_;
    std::string fingerprint_;
    LogReplay replay_;
    int memoryFd_ = -1;
    std::uint64_t imageSize_ = 0;
};

// What a person is told to do with a hive whose logs cannot be replayed.
extern const char kStartWindowsOnce[];

}  // namespace klarix::hive
