/*
 * Builds names by appending to the hive's own name, which keeps each new file in the hive's
 * directory, where a rename can put it in place.
 */
#include "backup_name.h"

#include <unistd.h>

#include <ctime>

namespace klarix::hive {

namespace {

std::string Numbered(std::string name, int attempt) {
    // Attempt 1 stays bare and attempt 2 ends in "-2".
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name;
}

}  // namespace

std::string BackupStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

std::string BackupPathCandidate(const std::string& path, const std::string& stamp, int attempt) {
    return Numbered(path + ".klarix-backup-" + stamp, attempt);
}

namespace {
constexpr char kTempMark[] = ".klarix-new-";
}  // namespace

std::string TempPathCandidate(const std::string& path, const std::string& stamp, int attempt) {
    return Numbered(path + kTempMark + stamp + "-" + std::to_string(::getpid()), attempt);
}

bool IsTempNameOf(const std::string& name, const std::string& entry) {
    const std::string prefix = name + kTempMark;
    // Something must follow the mark: for SAM, "SAM.klarix-new-1" matches but "SAM.klarix-new-"
    // does not.
    return entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace klarix::hive
