#include "offline_session.h"

namespace klarix::hive {

std::unique_ptr<OfflineSession> OfflineSession::Open(const Installation& targets, bool writable,
                                                     std::string* error) {
    std::unique_ptr<OfflineSession> session(new OfflineSession);
    session->targets_ = targets;
    auto open = [&](const std::string& path, std::unique_ptr<HiveFile>* slot) {
        if (path.empty()) return true;
        *slot = HiveFile::Open(path, writable, error);
        return *slot != nullptr;
    };
    if (!open(targets.software, &session->software_)) return nullptr;
    session->ntusers_.resize(targets.profiles.size());
    session->usrclasses_.resize(targets.profiles.size());
    for (std::size_t i = 0; i < targets.profiles.size(); ++i) {
        if (!open(targets.profiles[i].ntuser, &session->ntusers_[i])) return nullptr;
        if (session->ntusers_[i]) session->ntusers_[i]->Park();
        if (!open(targets.profiles[i].usrclass, &session->usrclasses_[i])) return nullptr;
        if (session->usrclasses_[i]) session->usrclasses_[i]->Park();
    }
    session->registry_ =
        std::make_unique<HiveRegistry>(HiveSet{session->software_.get(), nullptr, nullptr});
    return session;
}

void OfflineSession::ForEachProfile(const Pass& pass) {
    if (targets_.profiles.empty()) {
        registry_->SelectProfile(nullptr, nullptr);
        pass(*registry_, ProfileHives{});
        return;
    }
    auto reopen = [this](HiveFile* hive) -> HiveFile* {
        std::string error;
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

std::vector<HiveSaveReport> OfflineSession::Save(FileOps& ops, const std::string& stamp) {
    std::vector<HiveSaveReport> reports;
    auto save = [&](HiveFile* hive) {
        if (!hive || hive->Released() || !registry_->HasChanges(*hive)) return;
        std::string error;
        const bool parked = hive->Parked();
        if (parked && !hive->Unpark(&error)) {
            SaveResult failed;
            failed.stage = SaveStage::ReopenFailed;
            failed.message = hive->Path() + ": not changed: " + error;
            reports.push_back({hive->Path(), failed});
            return;
        }
        reports.push_back({hive->Path(), SaveHive(*registry_, *hive, ops, stamp)});
        if (parked && !hive->Released()) {
            registry_->Forget(*hive);
            hive->Park();
        }
    };
    save(software_.get());
    for (std::size_t i = 0; i < ntusers_.size(); ++i) {
        save(ntusers_[i].get());
        save(usrclasses_[i].get());
    }
    return reports;
}

}  // namespace klarix::hive
