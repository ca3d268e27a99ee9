// One offline repair over the hive files of an installation: every hive is
// opened and checked before anything is changed (a file that cannot be
// opened stops the run with no file touched), the repair runs once per
// profile, and every hive that was changed is saved with its backup. Only
// SOFTWARE and the hives of the profile at hand are open at any time: the
// others are parked, their changes kept, and opened again (and checked to be
// the files read) when they are needed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hive_file.h"
#include "hive_registry.h"
#include "hive_save.h"
#include "installation.h"
#include "tree_walk.h"

namespace klarix::hive {

struct HiveSaveReport {
    std::string path;
    SaveResult result;
};

// A hive whose structure check found something: its path, and the finding.
struct UnsoundHive {
    std::string path;
    std::string finding;
    // The one line that names it, in messages and reports.
    std::string Line() const { return path + ": not fully examinable: " + finding; }
};

class OfflineSession {
public:
    // `writable` false opens every hive read-only: nothing can be written.
    static std::unique_ptr<OfflineSession> Open(const Installation& targets, bool writable,
                                                std::string* error);

    // Runs `pass` once per profile, with HKEY_CURRENT_USER and the user's
    // part of HKEY_CLASSES_ROOT from that profile; once with neither when
    // there is no profile.
    using Pass = std::function<void(RegistryAccess& registry, const ProfileHives& profile)>;
    // Within a pass: where root\path is in the profile's view. Afterwards:
    // whether a value of that key was changed.
    HiveRegistry::KeyLocation Locate(RegKey root, const char* path);
    bool Changed(const HiveRegistry::KeyLocation& key) const;
    void ForEachProfile(const Pass& pass);

    // Every hive opened, SOFTWARE first, then each profile's (for what was
    // replayed from their logs).
    std::vector<const HiveFile*> Hives() const;

    // The paths of the hives Save would save, in its order.
    std::vector<std::string> ChangedHives() const;

    // Prepares the save of every changed hive, SOFTWARE first, then each
    // profile's: a backup and a new file beside each, nothing replaced.
    std::vector<HiveSaveReport> Prepare(FileOps& ops, const std::string& stamp);
    // Replaces each hive prepared by its new file, or says why not.
    void Commit(FileOps& ops, std::vector<HiveSaveReport>* saves);
    // Replaces none: the files prepared are removed; `why` says so.
    void Abandon(FileOps& ops, const std::string& why, std::vector<HiveSaveReport>* saves);
    // Both, for a caller with nothing to write in between.
    std::vector<HiveSaveReport> Save(FileOps& ops, const std::string& stamp);

    // Files beside the hives named as this program's new files: a run that
    // was killed left them. They are not this run's to remove.
    const std::vector<std::string>& Leftovers() const { return leftovers_; }

    // One line each for a profile's hive that could not be opened again for
    // its pass (it was then run without it).
    const std::vector<std::string>& Failures() const { return failures_; }

    // Each hive read (check) whose structure is not sound: what was read of
    // it may not be all there is.
    const std::vector<UnsoundHive>& NotFullyExaminable() const { return unsound_; }

private:
    OfflineSession() = default;
    HiveFile* HiveAt(const std::string& path) const;
    // Opens the hive again if it is parked (false, with the save's result
    // saying why, if it cannot be), runs `step`, and then parks it again.
    bool WithHiveOpen(HiveFile* hive, SaveResult* result, const std::function<void()>& step);
    Installation targets_;
    std::map<const HiveFile*, std::shared_ptr<TreeWalk>> walks_;
    std::vector<std::string> leftovers_;
    std::unique_ptr<HiveFile> software_;
    std::vector<std::unique_ptr<HiveFile>> ntusers_, usrclasses_;  // one slot per profile
    std::unique_ptr<HiveRegistry> registry_;
    std::vector<std::string> failures_;
    std::vector<UnsoundHive> unsound_;
};

}  // namespace klarix::hive
