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

bool IsLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(path, error);
}

// Absolute, without "." and ".." and without a trailing slash.
fs::path Plain(const std::string& dir) {
    std::error_code error;
    fs::path path = fs::absolute(dir, error).lexically_normal();
    if (path.has_parent_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

}  // namespace

bool FindInstallation(const std::string& windowsDir, Installation* out, std::string* error) {
    *out = Installation{};
    fs::path windows = Plain(windowsDir);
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

    const fs::path volume = windows.parent_path();
    out->tree = volume.string();
    for (const char* home : {"Users", "Documents and Settings"}) {
        const fs::path profiles = FindIgnoringCase(volume, home);
        if (profiles.empty() || IsLink(profiles)) continue;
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
            // A profile with AppData is laid out as Windows Vista and later
            // lay it out; its "Local Settings" is a junction for old programs.
            const bool appData = !FindIgnoringCase(profile.path(), "AppData").empty();
            const fs::path usrclass =
                appData ? Walk(profile.path(),
                               {"AppData", "Local", "Microsoft", "Windows", "UsrClass.dat"})
                        : Walk(profile.path(), {"Local Settings", "Application Data", "Microsoft",
                                                "Windows", "UsrClass.dat"});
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
