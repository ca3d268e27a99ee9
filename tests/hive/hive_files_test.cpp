// The offline repair's handling of the files themselves: nothing changed by
// a check, failures while saving, hives that are not what they claim, big
// values, the merged classes view, several profiles, and finding the hives
// of a mounted installation.
#include <gtest/gtest.h>
#include <hivex.h>

#include <cstring>
#include <fstream>
#include <set>

#include "empty_hive.h"
#include "fix_command.h"
#include "hive_fixture.h"
#include "independent_readers.h"
#include "offline_session.h"
#include "worm_damage.h"
#include "silent_box.h"

namespace klarix::testing {
namespace {

namespace fs = std::filesystem;
using hive::FileOps;
using hive::HiveFile;
using hive::Installation;
using hive::OfflineSession;
using hive::ProfileHives;
using hive::SaveStage;

// Walks the tree to its full depth and keeps each path relative to dir, so a stray file in a
// subdirectory shows up as well. It sees names only. A test that must prove contents unchanged
// compares FileBytes beside it.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        names.insert(fs::relative(entry.path(), dir).string());
    }
    return names;
}

// Two damaged hives on disk, written when the object is built. The order of the members matters:
// dir has to come before software and ntuser, since their initialisers call dir.File, and the
// constructor body then uses all three.
struct DamagedInstallation {
    ScratchDir dir;
    std::string software = dir.File("SOFTWARE");
    std::string ntuser = dir.File("NTUSER.DAT");
    DamagedInstallation() {
        MemoryRegistry memory;
        PlantWormDamage(memory);
        WriteHives(memory, software, ntuser);
    }
    // Builds a new Installation on each call, so a test may add profiles to its copy without
    // touching the next one. The single profile has an NTUSER.DAT and no UsrClass.dat, which an
    // empty path stands for.
    Installation Targets() const { return {software, {ProfileHives{"user", ntuser, ""}}, ""}; }
};

// Runs the fix once for each turn ForEachProfile gives and saves nothing; the caller has to call
// Save. Tests that list no profile rely on getting a turn all the same, because they still expect
// SOFTWARE to be repaired.
void RunFix(OfflineSession& session) {
    SilentBox box;
    session.ForEachProfile([&](RegistryAccess& r, const ProfileHives&) { OnFix(r, box); });
}

// What the repair of DamagedInstallation's SOFTWARE changes, and nothing
// else, held against its backup by both independent readers.
void ExpectTheRepairsChangesAlone(const std::string& backup, const std::string& software) {
    // Each pair is a key path below the hive's root, in lower case, and a value name; an empty
    // name is the key's default value. These two are the autorun value and the one command that
    // lies under config instead of open.
    std::set<std::pair<std::string, std::string>> intended = {
        {"microsoft\\windows\\currentversion\\run", "vorbel"},
        {"classes\\scrfile\\shell\\config\\command", ""}};
    // Adds the open command of six file types, which brings the set to eight changed values. The
    // comparison below is for equality, so a ninth change fails just as a missing one does.
    for (const char* type : {"exefile", "comfile", "batfile", "piffile", "regfile", "scrfile"}) {
        intended.insert({std::string("classes\\") + type + "\\shell\\open\\command", ""});
    }
    // The backup goes first as the state before, the repaired hive second. The repair is expected
    // to alter values only, so any entry in changedKeys counts as a failure like a reader's fault
    // does.
    const ReadBack readBack = CompareIndependently(backup, software);
    EXPECT_TRUE(readBack.faults.empty() && readBack.changedKeys.empty()) << Describe(readBack);
    EXPECT_EQ(readBack.changedValues, intended) << Describe(readBack);
}

// Opens the session with writable false, runs the whole fix over it and then tries to save. The
// bytes and the listing are taken before the open, so a change made by opening, repairing, saving
// or closing would show.
TEST(HiveFiles, RepairOverReadOnlyHivesChangesNoFile) {
    DamagedInstallation install;
    const auto softwareBytes = FileBytes(install.software);
    const auto ntuserBytes = FileBytes(install.ntuser);
    const auto listing = Listing(install.dir.Path());
    std::string error;
    auto session = OfflineSession::Open(install.Targets(), false, &error);
    ASSERT_TRUE(session) << error;
    RunFix(*session);
    FileOps ops;
    // An empty list means that no hive was put forward for saving at all, which is stricter than a
    // report of a failed save.
    EXPECT_TRUE(session->Save(ops, "20260101-000000").empty());
    // The session is closed before the files are read again, so that anything written on closing
    // would be caught too.
    session.reset();
    EXPECT_EQ(FileBytes(install.software), softwareBytes);
    EXPECT_EQ(FileBytes(install.ntuser), ntuserBytes);
    EXPECT_EQ(Listing(install.dir.Path()), listing);
}

// Whether a key was changed is answered alike before its hive is saved and
// after, when the changes are in the new file and no longer in memory: a
// report may be made at either point.
TEST(HiveFiles, AKeyChangedStaysChangedOnceSaved) {
    DamagedInstallation install;
    std::string error;
    auto session = OfflineSession::Open(install.Targets(), true, &error);
    ASSERT_TRUE(session) << error;
    RunFix(*session);
    struct Case {
        RegKey root;
        const char* path;
        bool changed;
    };
    // The two false rows are parents of changed keys: command keys below Software\Classes are
    // repaired, yet the parent itself must answer false. A change counts for the key that holds
    // the value, not for the keys above it.
    const Case cases[] = {{kHkeyLocalMachine, kAutorunKeyPath, true},
                          {kHkeyCurrentUser, kPolicyKeyPath, true},
                          {kHkeyLocalMachine, "Software\\Classes", false},
                          {kHkeyCurrentUser, "Software", false}};
    // The current user's root depends on the profile whose turn it is, so the keys are located
    // inside the callback and the locations kept for the questions asked later.
    std::vector<hive::HiveRegistry::KeyLocation> where;
    session->ForEachProfile([&](RegistryAccess&, const ProfileHives&) {
        for (const Case& c : cases) where.push_back(session->Locate(c.root, c.path));
    });
    // The installation has one profile, so the callback runs once and where[i] belongs to
    // cases[i]. With a second profile there would be eight entries and the pairing by index would
    // no longer hold.
    ASSERT_EQ(where.size(), std::size(cases));
    // Asks the same questions of the same stored locations both times, so a location has to stay
    // usable across Save as well as give the same answer.
    auto expectAnswers = [&](const char* when) {
        for (std::size_t i = 0; i < where.size(); ++i) {
            EXPECT_TRUE(where[i].hive) << cases[i].path;
            EXPECT_EQ(session->Changed(where[i]), cases[i].changed) << cases[i].path << " " << when;
        }
    };
    expectAnswers("before the save");
    FileOps ops;
    const auto saves = session->Save(ops, "20260101-000000");
    ASSERT_EQ(saves.size(), 2u);
    for (const auto& save : saves) EXPECT_EQ(save.result.stage, SaveStage::Saved) << save.path;
    expectAnswers("after the save");
}

// Fails one step, after doing part of its work where that can happen.
class FailingOps : public FileOps {
public:
    // The stage given picks the one step that fails, for every hive saved through this object; the
    // other steps go to the real FileOps.
    explicit FailingOps(SaveStage failAt) : failAt_(failAt) {}
    bool CopyInto(const hive::Directory& dir, const std::string& from, int out,
                  const std::string& outName, std::uint64_t* hash, std::string* error) override {
        if (failAt_ != SaveStage::BackupFailed) {
            return FileOps::CopyInto(dir, from, out, outName, hash, error);
        }
        // Leaves four bytes in the backup file before failing, as a full disk might. The save then
        // has a partial backup to remove, which the listing in the test below checks.
        EXPECT_EQ(::write(out, "half", 4), 4);
        *error = "disk full";
        return false;
    }
    bool WriteHive(HiveFile& hive, int out, const std::string& label, std::string* error) override {
        if (failAt_ != SaveStage::WriteFailed) return FileOps::WriteHive(hive, out, label, error);
        EXPECT_EQ(::write(out, "half a hive", 11), 11);
        *error = "disk full";
        return false;
    }
    // Fails without touching the directory, because a rename either happens or does not; there is
    // no half-done state to imitate. By then both the backup and the new file have been written.
    bool Replace(const hive::Directory& dir, const std::string& from, const std::string& to,
                 std::string* error) override {
        if (failAt_ != SaveStage::ReplaceFailed) return FileOps::Replace(dir, from, to, error);
        *error = "read-only file system";
        return false;
    }

private:
    SaveStage failAt_;
};

// Breaks the save at each of its three steps in turn, with a new installation for each. Both hives
// must be reported with the failing stage, so a failure on the first does not keep the second from
// being tried and reported.
TEST(HiveFiles, FailureWhileSavingLeavesTheOriginal) {
    for (SaveStage failAt :
         {SaveStage::BackupFailed, SaveStage::WriteFailed, SaveStage::ReplaceFailed}) {
        SCOPED_TRACE(static_cast<int>(failAt));
        DamagedInstallation install;
        const auto softwareBytes = FileBytes(install.software);
        const auto listing = Listing(install.dir.Path());
        std::string error;
        auto session = OfflineSession::Open(install.Targets(), true, &error);
        ASSERT_TRUE(session) << error;
        RunFix(*session);
        FailingOps ops(failAt);
        const auto reports = session->Save(ops, "20260101-000000");
        session.reset();
        ASSERT_EQ(reports.size(), 2u);  // SOFTWARE and NTUSER.DAT both needed changes
        for (const auto& report : reports) {
            EXPECT_EQ(report.result.stage, failAt);
            // The message has to carry the hive's path, since with several hives in one run the
            // reason alone would not tell which of them was not saved.
            EXPECT_NE(report.result.message.find(report.path), std::string::npos)
                << report.result.message;
        }
        EXPECT_EQ(FileBytes(install.software), softwareBytes);
        // Nothing is left behind but the backups, and those hold the originals.
        std::set<std::string> expected = listing;
        // When the backup itself fails, the half-written copy must be gone and the listing is
        // exactly the first one. When a later step fails the backup is already complete and stays,
        // while the new file, even one holding "half a hive", must not appear.
        if (failAt != SaveStage::BackupFailed) {
            expected.insert("SOFTWARE.klarix-backup-20260101-000000");
            expected.insert("NTUSER.DAT.klarix-backup-20260101-000000");
            EXPECT_EQ(FileBytes(install.software + ".klarix-backup-20260101-000000"),
                      softwareBytes);
        }
        EXPECT_EQ(Listing(install.dir.Path()), expected);
    }
}

// Puts a file under the very name the backup would take and expects the save to succeed under
// another name, with the first file's text intact.
TEST(HiveFiles, BackupNeverOverwritesAFile) {
    DamagedInstallation install;
    const std::string taken = install.software + ".klarix-backup-20260101-000000";
    std::ofstream(taken) << "someone else's file";
    const auto softwareBytes = FileBytes(install.software);
    // Sets mode 0640. A file created under the common umask of 022 would get 0644, so the check
    // further down can tell permissions that were carried over from ones that came by default.
    fs::permissions(install.software,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string error;
    auto session = OfflineSession::Open(install.Targets(), true, &error);
    ASSERT_TRUE(session) << error;
    RunFix(*session);
    FileOps ops;
    const auto reports = session->Save(ops, "20260101-000000");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].result.stage, SaveStage::Saved) << reports[0].result.message;
    // With the plain name taken, the backup gets the same name with "-2" added. The report must
    // give the name really used, because that is where a user would look for the original.
    EXPECT_EQ(reports[0].result.backupPath, taken + "-2");
    EXPECT_EQ(FileBytes(taken + "-2"), softwareBytes);
    // The repaired hive and its backup keep the original's permissions.
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // The saved hive is a new file renamed over the old one, so it does not inherit the old mode
    // by itself; the save has to set it, and the same goes for the backup.
    EXPECT_EQ(fs::status(install.software).permissions(), mode);
    EXPECT_EQ(fs::status(taken + "-2").permissions(), mode);
    std::ifstream in(taken);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "someone else's file");
}

// Adds one broken hive to an otherwise good installation and expects the whole session to be
// refused, for check and repair alike, with neither the good SOFTWARE nor the broken file altered.
TEST(HiveFiles, FilesThatAreNotWholeHivesAreRefusedByName) {
    DamagedInstallation install;
    // A good hive is the raw material for most of the cases. The header takes 4096 bytes, so
    // "truncated" at 6000 keeps the header and 1904 bytes of the bins, and "header only" keeps no
    // bins.
    const auto hive = FileBytes(install.software);
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        // False means no file is created at the path. That is what sets "missing" apart from
        // "empty", as both have no bytes.
        bool create;
    } const cases[] = {
        {"missing", {}, false},
        {"empty", {}, true},
        {"text", {'h', 'e', 'l', 'l', 'o'}, true},
        {"truncated", std::vector<std::uint8_t>(hive.begin(), hive.begin() + 6000), true},
        {"header only", std::vector<std::uint8_t>(hive.begin(), hive.begin() + 4096), true},
        {"bins beyond the end of the file",
         [&] {
             // Its checksum is right: only the size it claims is wrong.
             auto b = hive;
             // The size of the bins is a little-endian 32-bit number at 0x28, so 0x2B is its top
             // byte. With 0x7F there the hive claims at least 0x7F000000 bytes, over two thousand
             // million, far more than the file has.
             b[0x2B] = 0x7F;
             // The header's checksum is the XOR of its first 127 little-endian words, 0x1FC / 4 =
             // 127, and is stored in the word right after them. It is worked out again so that the
             // refusal has to come from the size and not from the checksum.
             std::uint32_t sum = 0;
             for (std::size_t i = 0; i < 0x1FC; i += 4) {
                 // The top byte is made unsigned before its shift, because a byte of 0x80 or more
                 // shifted by 24 does not fit a signed int.
                 sum ^= static_cast<std::uint32_t>(b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) |
                        (static_cast<std::uint32_t>(b[i + 3]) << 24);
             }
             for (int k = 0; k < 4; ++k) b[0x1FC + k] = static_cast<std::uint8_t>(sum >> (8 * k));
             return b;
         }(),
         true},
        {"bad checksum",
         [&] {
             auto b = hive;
             // Flips one bit of the stored checksum and leaves the rest as it was, so the checksum
             // is the only thing there is to object to.
             b[0x1FC] ^= 1;
             return b;
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = install.dir.File(std::string("bad-") + c.label);
        if (c.create) {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      static_cast<std::streamsize>(c.bytes.size()));
        }
        const auto softwareBytes = FileBytes(install.software);
        for (bool writable : {false, true}) {
            std::string error;
            Installation targets = install.Targets();
            // The bad hive is listed last, after two good ones, so the refusal has to undo an open
            // that had gone well so far. Targets() is called anew in each pass to keep the bad
            // profile from being added twice.
            targets.profiles.push_back(ProfileHives{"bad", path, ""});
            EXPECT_FALSE(OfflineSession::Open(targets, writable, &error));
            // rfind with position 0 looks only at the start of the string, so the result is 0 only
            // when the message begins with the path.
            EXPECT_EQ(error.rfind(path, 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        EXPECT_EQ(FileBytes(install.software), softwareBytes);
        if (c.create) {
            EXPECT_EQ(FileBytes(path), c.bytes);
        }
    }
}

// Plants a value through hivex itself, which writes any size as one cell.
void PlantWithHivex(const std::string& path, const char* const* keys, const char* name,
                    std::uint32_t type, const std::vector<std::uint8_t>& data) {
    hive_h* h = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
    ASSERT_NE(h, nullptr);
    hive_node_h node = hivex_root(h);
    // The list of keys ends with a null pointer. Each step goes one key down from the root, and
    // the node reached must exist already, since nothing is created on the way.
    for (const char* const* key = keys; *key; ++key) node = hivex_node_get_child(h, node, *key);
    ASSERT_NE(node, 0u);
    hive_set_value value{};
    // value.t is an enum of hivex's own. Copying the bytes carries the registry type number over
    // without a conversion to that enum.
    std::memcpy(&value.t, &type, sizeof type);
    value.len = data.size();
    value.key = const_cast<char*>(name);
    value.value = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()));
    ASSERT_EQ(hivex_node_set_value(h, node, &value, 0), 0);
    // hivex keeps the change in memory until the commit; a null file name makes it write back to
    // the file that was opened.
    ASSERT_EQ(hivex_commit(h, nullptr, 0), 0);
    hivex_close(h);
}

// Plants a 20000-byte value beside the worm's in the Run key and repairs the hive in two format
// versions. The big value must come through whole while its neighbour is deleted.
TEST(HiveFiles, BigValuesKeepEveryByteBesideAPurge) {
    std::vector<std::uint8_t> big(20000);
    // The pattern repeats every 256 bytes and 16344 is not a multiple of 256, so bytes taken from
    // the wrong segment would differ from the right ones.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const char* const run[] = {"Microsoft", "Windows", "CurrentVersion", "Run", nullptr};
    // Hives of minor version 3 have no big-data records and those of version 5 do. The value is in
    // a single cell in both, so a reader that goes by size and version alone would misread it in
    // the second.
    for (unsigned minor : {3u, 5u}) {
        SCOPED_TRACE(minor);
        ScratchDir dir;
        const std::string software = dir.File("SOFTWARE");
        MemoryRegistry memory;
        PlantWormDamage(memory);
        WriteHives(memory, software, "", minor);
        PlantWithHivex(software, run, "Big", kRegBinary, big);

        std::string error;
        auto session = OfflineSession::Open(Installation{software, {}, ""}, true, &error);
        ASSERT_TRUE(session) << error;
        RunFix(*session);
        FileOps ops;
        const auto reports = session->Save(ops, "20260101-000000");
        session.reset();
        ASSERT_EQ(reports.size(), 1u);
        ExpectTheRepairsChangesAlone(reports[0].result.backupPath, software);

        RegistrySnapshot after;
        ReadHiveRaw(software, "hklm\\software", &after);
        // The snapshot's keys are lower-case paths that begin with the prefix given to
        // ReadHiveRaw. A missing key would come out as an empty list and fail the comparison of
        // names below.
        const auto& values = after["hklm\\software\\microsoft\\windows\\currentversion\\run"];
        std::set<std::string> names;
        for (const StoredValue& v : values) {
            names.insert(v.name);
            if (v.name == "Big") {
                EXPECT_EQ(v.type, kRegBinary);
                EXPECT_EQ(v.data, big);
            }
        }
        // The worm's value goes in every format; the big one stays as it was.
        EXPECT_EQ(names, (std::set<std::string>{"Tray", "Big"}));
        // The command keys are repaired either way.
        RegistrySnapshot narrow;
        ReadHive(software, "hklm\\software", &narrow);
        EXPECT_EQ(narrow["hklm\\software\\classes\\exefile\\shell\\open\\command"].at(0).data,
                  StringData(kGenericOpenCommand));
    }
}

// The merged classes view shows a user's key in place of the machine's key of the same name. The
// user here has exefile but not comfile, so the test covers a key found in both hives and one
// found only in the machine's.
TEST(HiveFiles, ClassesRootPrefersTheUsersKey) {
    ScratchDir dir;
    const std::string software = dir.File("SOFTWARE"), usrclass = dir.File("UsrClass.dat");
    MemoryRegistry machine;
    PlantWormDamage(machine);
    WriteHives(machine, software, "");
    const std::string user = "C:\\Users\\x\\user-worm.exe \"%1\" %*";
    // The paths start at the file type with no Classes in front, because the root of UsrClass.dat
    // is itself the user's classes key. The txtfile entry is a bystander that the fix must leave
    // alone.
    WriteHive(usrclass, {{"exefile\\shell\\open\\command", {{"", kRegSz, StringData(user)}}},
                         {"txtfile\\shell\\open\\command", {{"", kRegSz, StringData("n.exe")}}}});

    std::string error;
    // The profile has no NTUSER.DAT, only a UsrClass.dat, so a session must also accept a profile
    // with one of its two hives.
    auto session = OfflineSession::Open(Installation{software, {ProfileHives{"x", "", usrclass}}, ""},
                                        true, &error);
    ASSERT_TRUE(session) << error;
    RunFix(*session);
    FileOps ops;
    session->Save(ops, "20260101-000000");
    session.reset();

    RegistrySnapshot users, machines;
    ReadHive(usrclass, "hkcr", &users);
    ReadHive(software, "hklm\\software", &machines);
    // Row 1 reached the user's key; the machine's was mended by its own row.
    EXPECT_EQ(users["hkcr\\exefile\\shell\\open\\command"].at(0).data,
              StringData(kGenericOpenCommand));
    EXPECT_EQ(users["hkcr\\txtfile\\shell\\open\\command"].at(0).data, StringData("n.exe"));
    // The user has no comfile key, so that repair has to land in the machine's hive. Writing it to
    // the user's side would create a key that hides the machine's from then on.
    EXPECT_EQ(users.count("hkcr\\comfile\\shell\\open\\command"), 0u);  // never created
    for (const char* key : {"exefile", "comfile", "batfile", "piffile", "scrfile"}) {
        EXPECT_EQ(
            machines[std::string("hklm\\software\\classes\\") + key + "\\shell\\open\\command"]
                .at(0)
                .data,
            StringData(kGenericOpenCommand))
            << key;
    }
}

// Three profiles share one SOFTWARE hive, and each has the policy set in its own NTUSER.DAT. Every
// one of them must be cleared in its own turn, and the result is read back from the files.
TEST(HiveFiles, PolicyIsClearedInEveryProfile) {
    ScratchDir dir;
    const std::string software = dir.File("SOFTWARE");
    MemoryRegistry machine;
    PlantWormDamage(machine);
    WriteHives(machine, software, "");
    Installation targets{software, {}, ""};
    for (const char* name : {"alice", "bob", "Default"}) {
        const std::string ntuser = dir.File(std::string(name) + ".DAT");
        WriteHive(ntuser, {{kPolicyKeyPath, {{kPolicyValueName, kRegDword, {1, 0, 0, 0}}}}});
        targets.profiles.push_back(ProfileHives{name, ntuser, ""});
    }
    std::string error;
    auto session = OfflineSession::Open(targets, true, &error);
    ASSERT_TRUE(session) << error;
    std::vector<std::string> seen;
    SilentBox box;
    session->ForEachProfile([&](RegistryAccess& r, const ProfileHives& profile) {
        seen.push_back(profile.name);
        // Each profile must report Cleared by itself. If the current user's root stayed on the
        // first profile, the second turn would find the policy already reset there.
        EXPECT_EQ(ResetRegistryToolsPolicy(r), PolicyOutcome::Cleared) << profile.name;
        OnFix(r, box);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"alice", "bob", "Default"}));
    FileOps ops;
    // SOFTWARE and three NTUSER.DAT files make four. The fix goes over SOFTWARE in each of the
    // three turns, yet it is saved once.
    EXPECT_EQ(session->Save(ops, "20260101-000000").size(), 4u);
    session.reset();
    for (const ProfileHives& profile : targets.profiles) {
        RegistrySnapshot user;
        ReadHive(profile.ntuser, "hkcu", &user);
        // The policy value is set to a zero DWORD and not deleted, so the first value of the key
        // is still there and holds four zero bytes.
        EXPECT_EQ(user[std::string("hkcu\\") +
                       "software\\microsoft\\windows\\currentversion\\policies\\system"]
                      .at(0)
                      .data,
                  (std::vector<std::uint8_t>{0, 0, 0, 0}))
            << profile.name;
    }
}

// Creates the missing directories and a one-character file. That is enough here because the search
// goes by names and places; the contents are not those of a hive.
void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Lays out small directory trees, asks for the installation in each and compares the paths found.
// Names must be matched without regard to case and returned as they are spelled on disk, since the
// volume may be mounted where case counts.
TEST(HiveFiles, FindsTheHivesOfAMountedInstallation) {
    struct Case {
        const char* label;
        std::vector<std::string> files;
        // Joined to the scratch directory, so an empty string stands for the volume's root.
        // "Windows/" leaves a path whose last component is empty, which must not upset the step
        // from there up to the users' directories.
        const char* windows;  // what is given
        std::string software;
        // The order counts, as the lists are compared by index. Folders without an NTUSER.DAT,
        // such as Public, are not profiles. Carol's lies in a second directory whose name differs
        // from Bob's only in case, and only Bob is expected.
        std::vector<ProfileHives> profiles;
    } const cases[] = {
        {"Windows 10",
         {"Windows/System32/config/SOFTWARE", "Users/Alice/NTUSER.DAT",
          "Users/Alice/AppData/Local/Microsoft/Windows/UsrClass.dat", "Users/Default/NTUSER.DAT",
          "Users/Public/desktop.ini"},
         "Windows",
         "Windows/System32/config/SOFTWARE",
         {{"Alice", "Users/Alice/NTUSER.DAT",
           "Users/Alice/AppData/Local/Microsoft/Windows/UsrClass.dat"},
          {"Default", "Users/Default/NTUSER.DAT", ""}}},
        {"Windows XP, mixed case",
         {"WINDOWS/system32/CONFIG/software", "Documents and Settings/Bob/ntuser.dat",
          "Documents and Settings/Bob/Local Settings/Application Data/Microsoft/Windows/"
          "usrclass.DAT",
          "DOCUMENTS AND SETTINGS/Carol/NTUSER.DAT"},
         "WINDOWS",
         "WINDOWS/system32/CONFIG/software",
         {{"Bob", "Documents and Settings/Bob/ntuser.dat",
           "Documents and Settings/Bob/Local Settings/Application Data/Microsoft/Windows/"
           "usrclass.DAT"}}},
        {"the volume's root given",
         {"Windows/System32/config/SOFTWARE", "users/eve/NtUser.dat"},
         "",
         "Windows/System32/config/SOFTWARE",
         {{"eve", "users/eve/NtUser.dat", ""}}},
        {"the Windows directory given with a trailing slash",
         {"Windows/System32/config/SOFTWARE", "Users/eve/NTUSER.DAT"},
         "Windows/",
         "Windows/System32/config/SOFTWARE",
         {{"eve", "Users/eve/NTUSER.DAT", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        for (const std::string& file : c.files) Touch(dir.Path() / file);
        Installation found;
        std::string error;
        ASSERT_TRUE(hive::FindInstallation((dir.Path() / c.windows).string(), &found, &error))
            << error;
        auto relative = [&](const std::string& path) {
            // An empty path means the hive is absent and must stay empty; it is not passed to
            // fs::relative, which is meant for paths that exist.
            return path.empty() ? path : fs::relative(path, dir.Path()).string();
        };
        EXPECT_EQ(relative(found.software), c.software);
        std::vector<ProfileHives> profiles;
        for (const ProfileHives& p : found.profiles) {
            profiles.push_back({p.name, relative(p.ntuser), relative(p.usrclass)});
        }
        ASSERT_EQ(profiles.size(), c.profiles.size());
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            EXPECT_EQ(profiles[i].name, c.profiles[i].name);
            EXPECT_EQ(profiles[i].ntuser, c.profiles[i].ntuser);
            EXPECT_EQ(profiles[i].usrclass, c.profiles[i].usrclass);
        }
    }
    // A directory with no installation in it must be refused, with a message that names the
    // directory given.
    ScratchDir empty;
    Installation found;
    std::string error;
    EXPECT_FALSE(hive::FindInstallation(empty.Path().string(), &found, &error));
    EXPECT_NE(error.find(empty.Path().string()), std::string::npos);
}

// Replaces the first occurrence of `from` in the file by `to` (same length).
void Patch(const std::string& path, const std::string& from, const std::string& to) {
    std::vector<std::uint8_t> bytes = FileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    // Writes over the bytes in place, so to must be no longer than from or it would run into what
    // follows. With equal lengths the cell sizes and offsets stay right, and the header's checksum
    // does not cover the bins where names are stored.
    std::memcpy(bytes.data() + at, to.data(), to.size());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Puts a zero after each character, which gives little-endian UTF-16 for ASCII text only; a byte
// of 0x80 or more would need a real conversion.
std::string Utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return wide;
}

// A name may hold a NUL in a hive file (Windows allows it; the 8-bit
// functions cannot name such a value). It must neither be taken for the
// shorter name nor be shortened when its key is written back.
TEST(HiveFiles, NamesHoldingANul) {
    ScratchDir dir;
    const std::string software = dir.File("SOFTWARE");
    MemoryRegistry memory;
    PlantWormDamage(memory);
    // A name with a character outside Latin-1 is stored as UTF-16, which leaves two bytes for
    // Patch to zero. The literal is split because "de" are hex digits and would otherwise be read
    // as part of the \x80 escape. The data is the worm's own, so only the name tells this value
    // from the real one.
    memory.PutString(kHkeyLocalMachine, kAutorunKeyPath,
                     "hid\x80"
                     "den",
                     kWormAutorun);
    memory.PutString(kHkeyClassesRoot, "exefile\x80x\\shell\\open\\command", "", kWormCommand);
    WriteHives(memory, software, "");
    // The euro sign is stored as one UTF-16 unit, 0x20AC: it becomes U+0000.
    Patch(software, Utf16("hid") + "\xac\x20", Utf16("hid") + std::string(2, '\0'));
    // The ordinary exefile key has a plain ASCII name stored one byte to a character, so this
    // UTF-16 pattern finds only the key with the euro sign.
    Patch(software, Utf16("exefile") + "\xac\x20", Utf16("exefile") + std::string(2, '\0'));
    RegistrySnapshot before;
    // Read after the patches, so the expected list further down comes from the names as they now
    // stand in the file.
    ReadHiveRaw(software, "hklm\\software", &before);

    std::string error;
    auto session = OfflineSession::Open(Installation{software, {}, ""}, true, &error);
    ASSERT_TRUE(session) << error;
    std::vector<std::pair<std::string, RegStatus>> marked;
    class Marks : public RepairObserver {
    public:
        explicit Marks(std::vector<std::pair<std::string, RegStatus>>& seen) : seen_(seen) {}
        void AutorunValueMarked(const char* name, const std::uint8_t*, std::uint32_t,
                                RegStatus status) override {
            // Builds a std::string from the pointer during the call, so the list does not depend
            // on how long the name stays valid afterwards.
            seen_.emplace_back(name, status);
        }

    private:
        std::vector<std::pair<std::string, RegStatus>>& seen_;
    } marks(marked);
    SilentBox box;
    session->ForEachProfile([&](RegistryAccess& r, const ProfileHives&) { OnFix(r, box, &marks); });
    FileOps ops;
    session->Save(ops, "20260101-000000");
    session.reset();

    // The worm's own value is deleted; the one whose name holds a NUL keeps
    // its whole name.
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].first, "vorbel");
    EXPECT_EQ(marked[0].second, kErrorSuccess);
    RegistrySnapshot after;
    ReadHiveRaw(software, "hklm\\software", &after);
    const std::string run = "hklm\\software\\microsoft\\windows\\currentversion\\run";
    // Everything that was in the Run key except the worm's value, in the same order. The
    // comparison is of whole lists, so a shortened name, altered data or a changed order would
    // fail.
    std::vector<StoredValue> expected;
    for (const StoredValue& v : before[run]) {
        if (v.name != "vorbel") expected.push_back(v);
    }
    EXPECT_EQ(after[run], expected);
    // The real exefile key was restored; the one whose name merely starts
    // with "exefile" was not taken for it.
    RegistrySnapshot narrow;
    ReadHive(software, "hklm\\software", &narrow);
    EXPECT_EQ(narrow["hklm\\software\\classes\\exefile\\shell\\open\\command"].at(0).data,
              StringData(kGenericOpenCommand));
    // The NUL is added as a single character, because a string literal handed to std::string as a
    // pointer would end at it and lose the rest of the name.
    const std::string hidden =
        std::string("hklm\\software\\classes\\exefile") + '\0' + "x\\shell\\open\\command";
    // Checked before the lookup below, since operator[] would quietly add an empty entry for a
    // missing key.
    ASSERT_EQ(narrow.count(hidden), 1u);
    EXPECT_EQ(narrow[hidden].at(0).data, StringData(kWormCommand));
}


// Gives the last segment of a big value no bytes to spare, as a tight
// writer leaves it (the rest of its cell becomes a free cell of its own);
// returns the file offsets and sizes of the value's db record, segment list
// and segments.
std::vector<std::pair<std::size_t, std::size_t>> TightenLastSegment(const std::string& path,
                                                                    const char* const* keys,
                                                                    const char* name) {
    std::vector<std::pair<std::size_t, std::size_t>> cells;
    // Opened read-only, just to find the value. The handle hivex returns is the offset of the
    // value's record in the file, so it is still of use after the close.
    hive_h* h = hivex_open(path.c_str(), 0);
    EXPECT_NE(h, nullptr);
    hive_node_h node = hivex_root(h);
    for (const char* const* key = keys; *key; ++key) node = hivex_node_get_child(h, node, *key);
    const hive_value_h vk = hivex_node_get_value(h, node, name);
    hivex_close(h);
    EXPECT_NE(vk, 0u);
    std::vector<std::uint8_t> b = FileBytes(path);
    auto u32 = [&b](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    // A cell in use stores its size as a negative number, so the sign is turned: a stored
    // 0xFFFFFFF0 is -16 and means a cell of 16 bytes, its own 4-byte size field included.
    auto size = [&](std::size_t at) { return static_cast<std::size_t>(-static_cast<std::int32_t>(u32(at))); };
    // The first 4 skips the cell's size field; the data length is 4 bytes into the record and the
    // data's offset 8 bytes in. Offsets in a hive count from the first bin, so 4096 for the header
    // is added to get a place in the file.
    const std::size_t length = u32(vk + 4 + 4);
    const std::size_t db = 4096 + u32(vk + 4 + 8);
    std::uint16_t count = 0;
    std::memcpy(&count, b.data() + db + 6, 2);
    const std::size_t list = 4096 + u32(db + 8);
    cells = {{db, size(db)}, {list, size(list)}};
    for (std::size_t k = 0; k < count; ++k) {
        // The list is an array of 4-byte offsets after its own size field, one for each segment,
        // in the order of the data.
        const std::size_t segment = 4096 + u32(list + 4 + 4 * k);
        cells.emplace_back(segment, size(segment));
    }
    // Every segment but the last holds 16344 bytes. A length of 20004 in two segments leaves 3660
    // for the last, and 32692 in three leaves 4.
    const std::size_t part = length - std::size_t{16344} * (count - 1u);
    // Adds the 4-byte size field and rounds up to a multiple of 8, as cells must be. 3660 gives
    // 3664 and 4 gives 8, with no byte left over in either case.
    const std::size_t tight = (part + 4 + 7) & ~std::size_t{7};
    auto& last = cells.back();
    // The part cut off becomes a cell of its own, and the smallest cell is 8 bytes.
    EXPECT_GE(last.second, tight + 8);
    // The shortened segment gets a negative size because it is in use, and the remainder a
    // positive one, which marks it free. Together they fill the old cell exactly, so the cells
    // after them are still found where they were.
    const auto used = static_cast<std::uint32_t>(-static_cast<std::int32_t>(tight));
    const auto rest = static_cast<std::uint32_t>(last.second - tight);
    std::memcpy(b.data() + last.first, &used, 4);
    std::memcpy(b.data() + last.first + tight, &rest, 4);
    last.second = tight;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return cells;
}

// A big value whose last segment is a few bytes past a multiple of 8, laid
// out without a byte to spare, beside the worm's value in the Run key: the
// worm's value goes, and every cell of the big one stays as it was (hivex
// itself reads such a value four bytes short; its cells are never rewritten).
TEST(HiveFiles, ATightBigValueKeepsItsCells) {
    const char* const run[] = {"Microsoft", "Windows", "CurrentVersion", "Run", nullptr};
    // Both lengths leave a last segment 4 bytes past a multiple of 8. The first makes two
    // segments; the second makes three, the last with just 4 bytes of data.
    for (std::size_t length : {std::size_t{20004}, std::size_t{2 * 16344 + 4}}) {
        SCOPED_TRACE(length);
        ScratchDir dir;
        const std::string software = dir.File("SOFTWARE");
        MemoryRegistry memory;
        PlantWormDamage(memory);
        std::vector<std::uint8_t> big(length);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 3 + 1);
        memory.PutValue(kHkeyLocalMachine, kAutorunKeyPath, "Big", kRegBinary, big);
        WriteHives(memory, software, "", 5);
        const auto cells = TightenLastSegment(software, run, "Big");
        // Taken after the tightening, so the cells are compared with the layout the repair was
        // given.
        const auto before = FileBytes(software);

        std::string error;
        auto session = OfflineSession::Open(Installation{software, {}, ""}, true, &error);
        ASSERT_TRUE(session) << error;
        RunFix(*session);
        FileOps ops;
        const auto reports = session->Save(ops, "20260101-000000");
        session.reset();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].result.stage, SaveStage::Saved) << reports[0].result.message;
        ExpectTheRepairsChangesAlone(reports[0].result.backupPath, software);

        const auto after = FileBytes(software);
        // Compares the same offsets in both files, size fields included, so a cell that was moved,
        // freed or resized fails even if the value would still read the same.
        for (const auto& [at, size] : cells) {
            EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(at),
                                   before.begin() + static_cast<std::ptrdiff_t>(at + size),
                                   after.begin() + static_cast<std::ptrdiff_t>(at)))
                << "the cell at " << at << " changed";
        }
        RegistrySnapshot own;
        // Read with ReadHiveCells because hivex would return this value four bytes short, and the
        // check below is on every byte.
        ReadHiveCells(software, "hklm\\software", &own);
        const auto& values = own["hklm\\software\\microsoft\\windows\\currentversion\\run"];
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].name, "Tray");
        EXPECT_EQ(values[1].name, "Big");
        EXPECT_EQ(values[1].data, big);
    }
}

// Values of every storage form, as Windows writes them: in the value record,
// in one cell, and as big data in segments. hivex reads them all; a change
// beside a big-data value leaves its cells as they were.
TEST(HiveFiles, BigDataRecordsAreReadWholeAndNeverRewritten) {
    std::vector<std::uint8_t> big(40000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13 + 5);
    ScratchDir dir;
    const std::string path = dir.File("NTUSER.DAT");
    hive::EmptyHiveOptions options;
    // Four bytes fit in the value record itself. Cell holds "ab" and its terminator in UTF-16, six
    // bytes. Segments needs three segments, as 40000 = 2 * 16344 + 7312. Exact is the largest size
    // that still goes in one cell.
    options.rootValues = {{"Inline", kRegDword, {1, 0, 0, 0}},
                          {"Cell", kRegSz, {'a', 0, 'b', 0, 0, 0}},
                          {"Segments", kRegBinary, big},
                          {"Exact", kRegBinary, std::vector<std::uint8_t>(16344, 7)}};
    std::string error;
    ASSERT_TRUE(hive::WriteEmptyHive(path, options, &error)) << error;
    const auto before = FileBytes(path);

    RegistrySnapshot read;
    ReadHiveRaw(path, "hkcu", &read);
    ASSERT_EQ(read["hkcu"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read["hkcu"][i].name, options.rootValues[i].name);
        EXPECT_EQ(read["hkcu"][i].data, options.rootValues[i].data) << options.rootValues[i].name;
    }

    auto file = HiveFile::Open(path, true, &error);
    ASSERT_TRUE(file) << error;
    // Only the user's hive is given. The registry gets a plain pointer while file keeps ownership,
    // so the registry must not be used after file is reset below.
    hive::HiveRegistry registry({nullptr, file.get(), nullptr});
    // One byte more than the value needs, so that a result too long by a byte would show in the
    // returned size and not be cut off by the buffer.
    std::vector<std::uint8_t> data(big.size() + 1);
    std::uint32_t type = 0, size = static_cast<std::uint32_t>(data.size());
    // Asks for "segments" while the file has "Segments": names are matched without regard to case.
    ASSERT_EQ(registry.QueryValue(kHkeyCurrentUser, "segments", &type, data.data(), &size),
              kErrorSuccess);
    data.resize(size);
    EXPECT_EQ(data, big);
    // Three bytes are just enough for the converted text, though the file holds six. The room
    // offered is measured against the 8-bit form.
    size = 3;
    EXPECT_EQ(registry.QueryValue(kHkeyCurrentUser, "Cell", &type, data.data(), &size),
              kErrorSuccess);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + size),
              (std::vector<std::uint8_t>{'a', 'b', 0}));  // UTF-16 in the file, 8 bits out
    const std::uint8_t zero[4] = {};
    EXPECT_EQ(registry.SetValue(kHkeyCurrentUser, "Inline", kRegDword, zero, 4), kErrorSuccess);
    EXPECT_EQ(registry.DeleteValue(kHkeyCurrentUser, "Cell"), kErrorSuccess);
    EXPECT_TRUE(registry.HasChanges(*file));
    const std::string written = dir.File("written");
    // The registry holds the changes until ApplyChanges puts them into the hive, and CommitTo then
    // writes the result to another path. The order is fixed, and && skips the write if the first
    // step fails.
    ASSERT_TRUE(registry.ApplyChanges(*file, &error) && file->CommitTo(written, &error)) << error;
    file.reset();
    EXPECT_EQ(FileBytes(path), before);  // the original is never written
    const ReadBack readBack = CompareIndependently(path, written);
    EXPECT_TRUE(readBack.faults.empty() && readBack.changedKeys.empty()) << Describe(readBack);
    EXPECT_EQ(readBack.changedValues,
              (std::set<std::pair<std::string, std::string>>{{"", "Inline"}, {"", "Cell"}}));

    RegistrySnapshot after;
    ReadHiveRaw(written, "hkcu", &after);
    // With Cell gone the later values move up by one, so index 1 is Segments and index 2 is Exact,
    // which was rootValues[3].
    ASSERT_EQ(after["hkcu"].size(), 3u);
    EXPECT_EQ(after["hkcu"][0].data, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(after["hkcu"][1].data, big);
    EXPECT_EQ(after["hkcu"][2].data, options.rootValues[3].data);
    EXPECT_EQ(FileBytes(written).size(), before.size());  // nothing needed a new cell
}

}  // namespace
}  // namespace klarix::testing
