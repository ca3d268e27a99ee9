#include "installation.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "folded_name.h"

namespace klarix::hive {

namespace fs = std::filesystem;

namespace {

// The entry of `dir` with this name in any letter case; empty if none.
fs::path FindIgnoringCase(const fs::path& dir, const std::string& name) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return {};
    for (const fs::directory_entry& entry : it) {
        if (klarix::SameNameIgnoringCase(entry.path().filename().string(), name))
            return entry.path();
    }
    return {};
}

// Follows the components from `dir`; empty if one is missing.
fs::path Walk(fs::path dir, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        dir = FindIgnoringCase(dir, name);
        if (dir.empty()) return {};
    }
    return dir;
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

}  // namespace

bool FindInstallation(const std::string& windowsDir, Installation* out, std::string* error) {
    *out = Installation{};
    fs::path windows = windowsDir;
    fs::path software = Walk(windows, {"System32", "config", "SOFTWARE"});
    if (!IsFile(software)) {
        // The volume's root was given rather than its Windows directory.
        const fs::path inner = FindIgnoringCase(windows, "Windows");
        const fs::path innerSoftware =
            inner.empty() ? fs::path() : Walk(inner, {"System32", "config", "SOFTWARE"});
        if (IsFile(innerSoftware)) {
            windows = inner;
            software = innerSoftware;
        }
    }
    if (!IsFile(software)) {
        *error = windowsDir + ": no System32/config/SOFTWARE hive below it";
        return false;
    }
    out->software = software.string();

    const fs::path volume = fs::absolute(windows).lexically_normal().parent_path();
    for (const char* home : {"Users", "Documents and Settings"}) {
        const fs::path profiles = FindIgnoringCase(volume, home);
        if (profiles.empty()) continue;
        std::error_code failed;
        fs::directory_iterator it(profiles, failed);
        if (failed) continue;
        for (const fs::directory_entry& profile : it) {
            std::error_code ignored;
            // Junctions such as "All Users" and "Default User" point at
            // profiles that are listed under their own names.
            if (profile.is_symlink(ignored) || !profile.is_directory(ignored)) continue;
            ProfileHives hives;
            hives.name = profile.path().filename().string();
            const fs::path ntuser = FindIgnoringCase(profile.path(), "NTUSER.DAT");
            if (IsFile(ntuser)) hives.ntuser = ntuser.string();
            fs::path usrclass =
                Walk(profile.path(), {"AppData", "Local", "Microsoft", "Windows", "UsrClass.dat"});
            if (!IsFile(usrclass)) {
                usrclass = Walk(profile.path(), {"Local Settings", "Application Data", "Microsoft",
                                                 "Windows", "UsrClass.dat"});
            }
            if (IsFile(usrclass)) hives.usrclass = usrclass.string();
            if (!hives.ntuser.empty() || !hives.usrclass.empty()) {
                out->profiles.push_back(std::move(hives));
            }
        }
    }
    std::sort(out->profiles.begin(), out->profiles.end(),
              [](const ProfileHives& a, const ProfileHives& b) { return a.name < b.name; });
    return true;
}

}  // namespace klarix::hive
