/*
 * Opens the hive files of an installation, runs a repair over them one profile at a time and saves
 * those that changed. `Open` fills the hive slots and, for each hive, keeps the walk to its
 * directory in `walks_`; the registry view is built last, over SOFTWARE alone. `ForEachProfile`
 * puts each profile's pair of hives into that view for one pass. Saving then goes by path:
 * `ChangedHives` lists, `Prepare` makes one report per hive, and `Commit` or `Abandon` carries the
 * prepared reports to their end, reaching each directory again by its stored walk.
 */
#include "offline_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "backup_name.h"

namespace klarix::hive {

namespace {

// The names in the open directory `dir` that are new files of the hive `name`.
std::vector<std::string> TempFilesOf(int dir, const std::string& name) {
    std::vector<std::string> found;
    // `fdopendir` takes over the descriptor it is given and `closedir` closes it, so a copy is
    // listed and the caller's `dir` stays open.
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return found;
    DIR* listing = ::fdopendir(copy);
    // When `fdopendir` fails the copy still belongs to this function and is closed by hand. A
    // directory that cannot be listed gives an empty result, not an error.
    if (!listing) {
        ::close(copy);
        return found;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (IsTempNameOf(name, entry->d_name)) found.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    // `readdir` promises no order; sorting makes the list the same from run to run.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::unique_ptr<OfflineSession> OfflineSession::Open(const Installation& targets, bool writable,
                                                     std::string* error) {
    std::unique_ptr<OfflineSession> session(new OfflineSession);
    session->targets_ = targets;
    auto open = [&](const std::string& path, std::unique_ptr<HiveFile>* slot) {
        // An empty path means there is no such hive: the slot stays null and the open counts as a
        // success, which is why later code tests the slots.
        if (path.empty()) return true;
        std::string name;
        // One walk is shared by the opener given to the hive and by `walks_`. The first successful
        // open records the directory's device and inode in it, and the later walks of `Commit` and
        // `Abandon` are checked against that same record.
        auto walk = std::make_shared<TreeWalk>(WalkTo(targets.tree, path, &name));
        *slot = HiveFile::Open(
            path, name, [walk](std::string* why) { return OpenWalked(walk.get(), why); }, writable,
            error);
        if (!*slot) return false;
        // A structure finding does not stop the run: the hive is kept and used, and the finding is
        // only noted.
        if (!(*slot)->StructureFinding().empty()) {
            session->unsound_.push_back({path, (*slot)->StructureFinding()});
        }
        session->walks_[slot->get()] = walk;
        const Directory dir = DirectoryOf(**slot);
        for (const std::string& left : TempFilesOf(dir.fd, name)) {
            session->leftovers_.push_back(dir.Named(left));
        }
        return true;
    };
    if (!open(targets.software, &session->software_)) return nullptr;
    // Both vectors get their full size first, so that index i means the same profile in each, with
    // a null slot where a hive is absent.
    session->ntusers_.resize(targets.profiles.size());
    session->usrclasses_.resize(targets.profiles.size());
    for (std::size_t i = 0; i < targets.profiles.size(); ++i) {
        if (!open(targets.profiles[i].ntuser, &session->ntusers_[i])) return nullptr;
        // Parked before the next hive is opened, so the number of open files does not grow with
        // the number of profiles.
        if (session->ntusers_[i]) session->ntusers_[i]->Park();
        if (!open(targets.profiles[i].usrclass, &session->usrclasses_[i])) return nullptr;
        if (session->usrclasses_[i]) session->usrclasses_[i]->Park();
    }
    session->registry_ =
        std::make_unique<HiveRegistry>(HiveSet{session->software_.get(), nullptr, nullptr});
    return session;
}

// With two profiles `pass` runs twice, each time with SOFTWARE and at most that profile's two
// hives in view. With none it runs once, with an empty `ProfileHives`.
void OfflineSession::ForEachProfile(const Pass& pass) {
    if (targets_.profiles.empty()) {
        registry_->SelectProfile(nullptr, nullptr);
        pass(*registry_, ProfileHives{});
        return;
    }
    auto reopen = [this](HiveFile* hive) -> HiveFile* {
        std::string error;
        // Null comes back both for a hive that is absent and for one that cannot be opened again.
        // Only the second adds a failure line, and the pass runs in either case.
        if (!hive || hive->Unpark(&error)) return hive;
        failures_.push_back(error + "; this profile was repaired without it");
        return nullptr;
    };
    auto park = [this](HiveFile* hive) {
        if (!hive || hive->Parked()) return;
        registry_->Forget(*hive);
        hive->Park();
    };
    for (std::size_t i = 0; i < targets_.profiles.size(); ++i) {
        HiveFile* ntuser = reopen(ntusers_[i].get());
        HiveFile* usrclass = reopen(usrclasses_[i].get());
        registry_->SelectProfile(ntuser, usrclass);
        pass(*registry_, targets_.profiles[i]);
        // The view lets go of both hives before they are parked, so no parked hive is left
        // selected between passes.
        registry_->SelectProfile(nullptr, nullptr);
        park(ntuser);
        park(usrclass);
    }
}

HiveRegistry::KeyLocation OfflineSession::Locate(RegKey root, const char* path) {
    return registry_->Locate(root, path);
}

bool OfflineSession::Changed(const HiveRegistry::KeyLocation& key) const {
    return registry_->Changed(key);
}

std::vector<const HiveFile*> OfflineSession::Hives() const {
    std::vector<const HiveFile*> hives;
    if (software_) hives.push_back(software_.get());
    for (std::size_t i = 0; i < ntusers_.size(); ++i) {
        if (ntusers_[i]) hives.push_back(ntusers_[i].get());
        if (usrclasses_[i]) hives.push_back(usrclasses_[i].get());
    }
    return hives;
}

// Asks the registry about parked hives too, without opening them again. A released hive is left
// out even if changes are recorded for it.
std::vector<std::string> OfflineSession::ChangedHives() const {
    std::vector<std::string> paths;
    auto changed = [&](const HiveFile* hive) {
        if (hive && !hive->Released() && registry_->HasChanges(*hive)) paths.push_back(hive->Path());
    };
    changed(software_.get());
    for (std::size_t i = 0; i < ntusers_.size(); ++i) {
        changed(ntusers_[i].get());
        changed(usrclasses_[i].get());
    }
    return paths;
}

// The path must match exactly as the hive gives it. The save methods use the result unchecked, so
// the reports handed to them must come from this session.
HiveFile* OfflineSession::HiveAt(const std::string& path) const {
    if (software_ && software_->Path() == path) return software_.get();
    for (std::size_t i = 0; i < ntusers_.size(); ++i) {
        if (ntusers_[i] && ntusers_[i]->Path() == path) return ntusers_[i].get();
        if (usrclasses_[i] && usrclasses_[i]->Path() == path) return usrclasses_[i].get();
    }
    return nullptr;
}

bool OfflineSession::WithHiveOpen(HiveFile* hive, SaveResult* result,
                                  const std::function<void()>& step) {
    std::string error;
    // Remembered before `step`, so that a hive found open, as SOFTWARE is, is not parked
    // afterwards.
    const bool parked = hive->Parked();
    if (parked && !hive->Unpark(&error)) {
        // A backup path in the result shows that preparing had got that far, so the failure
        // belongs to replacing; without one, it belongs to reopening for the preparation.
        result->stage = result->backupPath.empty() ? SaveStage::ReopenFailed
                                                   : SaveStage::ReplaceFailed;
        result->message =
            hive->Path() + ": not changed" +
            (result->backupPath.empty() ? std::string() : " (backup " + result->backupPath + ")") +
            ": " + error;
        return false;
    }
    step();
    // A profile's hive waits closed again, so that few files are open at
    // once; SOFTWARE stays open, and locked, until it is replaced.
    if (parked && !hive->Released()) {
        registry_->Forget(*hive);
        hive->Park();
    }
    return true;
}

std::vector<HiveSaveReport> OfflineSession::Prepare(FileOps& ops, const std::string& stamp) {
    std::vector<HiveSaveReport> reports;
    for (const std::string& path : ChangedHives()) {
        HiveFile* hive = HiveAt(path);
        SaveResult result;
        // The returned bool is not needed: on failure `WithHiveOpen` has written the reason into
        // `result`, so every changed hive gets a report.
        WithHiveOpen(hive, &result, [&] {
            result = PrepareSave(*registry_, *hive, *walks_.at(hive), ops, stamp);
        });
        reports.push_back({path, result});
    }
    return reports;
}

void OfflineSession::Commit(FileOps& ops, std::vector<HiveSaveReport>* saves) {
    for (HiveSaveReport& save : *saves) {
        if (save.result.stage != SaveStage::Prepared) continue;
        HiveFile* hive = HiveAt(save.path);
        // True means only that `CommitSave` ran; its outcome is in the save's result. The code
        // after this `if` is for a hive that could not be opened again.
        if (WithHiveOpen(hive, &save.result, [&] {
                CommitSave(*hive, *walks_.at(hive), ops, &save.result);
            })) {
            continue;
        }
        // The hive is not the file read any more: its new file goes. A
        // directory that is not the one it was made in is left alone.
        WalkStop stop;
        const int fd = OpenWalked(*walks_.at(hive), &stop);
        if (fd < 0) continue;
        DropNewFile(DirectoryAt(fd, save.path), ops, &save.result);
        ::close(fd);
    }
}

// Only the directory is opened here, not the hive, so a parked hive stays parked.
void OfflineSession::Abandon(FileOps& ops, const std::string& why,
                             std::vector<HiveSaveReport>* saves) {
    for (HiveSaveReport& save : *saves) {
        if (save.result.stage != SaveStage::Prepared) continue;
        WalkStop stop;
        const int fd = OpenWalked(*walks_.at(HiveAt(save.path)), &stop);
        if (fd < 0) continue;
        AbandonSave(DirectoryAt(fd, save.path), ops, save.path + ": not changed: " + why,
                    &save.result);
        ::close(fd);
    }
}

// Commits whatever was prepared: a hive that failed in `Prepare` keeps its report and does not
// hold back the others.
std::vector<HiveSaveReport> OfflineSession::Save(FileOps& ops, const std::string& stamp) {
    std::vector<HiveSaveReport> saves = Prepare(ops, stamp);
    Commit(ops, &saves);
    return saves;
}

}  // namespace klarix::hive
