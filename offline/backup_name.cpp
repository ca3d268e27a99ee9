#include "backup_name.h"

#include <sys/stat.h>

#include <ctime>

namespace klarix::hive {

std::string BackupStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

std::string FreeBackupPath(const std::string& path, const std::string& stamp) {
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string candidate = path;
        candidate += ".klarix-backup-";
        candidate += stamp;
        if (attempt > 1) candidate += "-" + std::to_string(attempt);
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0) return candidate;
    }
    return {};
}

}  // namespace klarix::hive
