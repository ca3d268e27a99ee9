// What the offline fix does with the files themselves when something else
// is at work in the same place: another program changing the hive while it
// is being repaired, files already under the names the fix would create,
// and files that are not plain hives. Whatever happens, no file the fix did
// not create is removed or replaced, and a change made by another program
// is never lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "fix_command.h"
#include "hive_fixture.h"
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

constexpr char kStamp[] = "20260101-000000";

// Another program's write: four bytes of the hive's last bin changed.
void Meddle(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ASSERT_EQ(::pwrite(fd, "meow", 4, info.st_size - 8), 4);
    ::close(fd);
}

// Runs a step of the save after `before`, which may be another program's act.
class MeddlingOps : public FileOps {
public:
    std::function<void(const std::string& original)> beforeCopy, beforeWrite;
    bool CopyInto(const hive::Directory& dir, const std::string& from, int out,
                  const std::string& outName, std::uint64_t* hash, std::string* error) override {
        if (beforeCopy) beforeCopy(dir.Named(from));
        return FileOps::CopyInto(dir, from, out, outName, hash, error);
    }
    bool WriteHive(HiveFile& hive, int out, const std::string& label, std::string* error) override {
        if (beforeWrite) beforeWrite(hive.Path());
        if (failWrite) {
            *error = "disk full";
            return false;
        }
        return FileOps::WriteHive(hive, out, label, error);
    }
    bool failWrite = false;
};

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

TEST(FileSafety, OtherProgramsAndTheirFiles) {
    const std::string foreignTemp =
        std::string("SOFTWARE.klarix-new-") + kStamp + "-" + std::to_string(::getpid());
    struct Case {
        const char* label;
        std::function<void(MeddlingOps&, const fs::path& dir)> arrange;
        SaveStage stage;
        bool originalMeddled;  // the other program's change is what the file holds
        std::set<std::string> extraNames;
    };
    const Case cases[] = {
        {"changed before the backup",
         [](MeddlingOps& ops, const fs::path&) { ops.beforeCopy = Meddle; },
         SaveStage::BackupFailed, true, {}},
        {"changed while the new file is written",
         [](MeddlingOps& ops, const fs::path&) { ops.beforeWrite = Meddle; },
         SaveStage::ReplaceFailed, true, {"SOFTWARE.klarix-backup-20260101-000000"}},
        {"the temporary name is taken",
         [&](MeddlingOps&, const fs::path& dir) { std::ofstream(dir / foreignTemp) << "theirs"; },
         SaveStage::Saved, false, {"SOFTWARE.klarix-backup-20260101-000000", foreignTemp}},
        {"the temporary name is taken and the write fails",
         [&](MeddlingOps& ops, const fs::path& dir) {
             std::ofstream(dir / foreignTemp) << "theirs";
             ops.failWrite = true;
         },
         SaveStage::WriteFailed, false, {"SOFTWARE.klarix-backup-20260101-000000", foreignTemp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const std::string software = dir.File("SOFTWARE");
        MemoryRegistry memory;
        PlantWormDamage(memory);
        WriteHives(memory, software, "");
        const auto original = FileBytes(software);
        MeddlingOps ops;
        c.arrange(ops, dir.Path());

        std::string error;
        auto session = OfflineSession::Open(Installation{software, {}, ""}, true, &error);
        ASSERT_TRUE(session) << error;
        SilentBox box;
        session->ForEachProfile([&](RegistryAccess& r, const ProfileHives&) { OnFix(r, box); });
        const auto reports = session->Save(ops, kStamp);
        session.reset();

        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].result.stage, c.stage) << reports[0].result.message;
        std::set<std::string> expected = {"SOFTWARE"};
        expected.insert(c.extraNames.begin(), c.extraNames.end());
        EXPECT_EQ(Names(dir.Path()), expected);
        if (c.stage == SaveStage::Saved) {
            EXPECT_NE(FileBytes(software), original);
        } else if (c.originalMeddled) {
            EXPECT_NE(FileBytes(software), original);
            EXPECT_NE(reports[0].result.message.find("changed by another program"),
                      std::string::npos)
                << reports[0].result.message;
        } else {
            EXPECT_EQ(FileBytes(software), original);
        }
        if (!reports[0].result.backupPath.empty()) {
            EXPECT_EQ(FileBytes(reports[0].result.backupPath), original);
        }
        if (c.extraNames.count(foreignTemp)) {
            std::ifstream in(dir.Path() / foreignTemp);
            std::string kept;
            std::getline(in, kept);
            EXPECT_EQ(kept, "theirs");
        }
    }
}

// Files that are not one plain hive are refused at open, with one line
// naming them, for check and fix alike; nothing is changed.
TEST(FileSafety, OnlyPlainHiveFilesAreOpened) {
    ScratchDir dir;
    const std::string hive = dir.File("real");
    WriteHive(hive, {{"Software", {}}});
    const auto bytes = FileBytes(hive);
    struct Case {
        const char* label;
        std::function<std::string()> make;  // the path given
        const char* says;
        bool checkToo;
    };
    int n = 0;
    auto fresh = [&] { return dir.File("case" + std::to_string(++n)); };
    const Case cases[] = {
        {"a FIFO", [&] { std::string p = fresh(); ::mkfifo(p.c_str(), 0600); return p; },
         "is a FIFO", true},
        {"a directory", [&] { std::string p = fresh(); fs::create_directory(p); return p; },
         "is a directory", true},
        {"a device", [] { return std::string("/dev/null"); }, "is a device", true},
        {"a symbolic link",
         [&] { std::string p = fresh(); fs::create_symlink(hive, p); return p; },
         "is a symbolic link", true},
        {"a second hard link",
         [&] { std::string p = fresh(); fs::create_hard_link(hive, p); return p; },
         "hard links", true},
        {"a read-only file",
         [&] {
             std::string p = fresh();
             fs::copy_file(hive, p);
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
             return p;
         },
         "is read-only", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = c.make();
        for (bool writable : {false, true}) {
            std::string error;
            auto file = HiveFile::Open(path, writable, &error);
            if (!writable && !c.checkToo) {
                EXPECT_TRUE(file) << error;
                continue;
            }
            EXPECT_FALSE(file);
            EXPECT_EQ(error.rfind(path, 0), 0u) << error;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
    EXPECT_EQ(FileBytes(hive), bytes);
}

// A hive being repaired is locked for the whole run: a second repair of the
// same file is refused while the first holds it; a check may share it with
// another check.
TEST(FileSafety, ARepairLocksItsHive) {
    ScratchDir dir;
    const std::string hive = dir.File("NTUSER.DAT");
    WriteHive(hive, {{"Software", {}}});
    std::string error;
    auto first = HiveFile::Open(hive, true, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(HiveFile::Open(hive, true, &error));
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
    EXPECT_FALSE(HiveFile::Open(hive, false, &error));
    first.reset();
    auto reader = HiveFile::Open(hive, false, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(HiveFile::Open(hive, false, &error)) << error;
    EXPECT_FALSE(HiveFile::Open(hive, true, &error));
}

// A parked hive (a profile's, closed between its turns) is opened again only
// if it is still the very file read, its logs too; otherwise it stays
// parked, holding nothing. A hive already written is not opened again.
TEST(FileSafety, AParkedHiveReopensOnlyAsTheFileRead) {
    struct Case {
        const char* label;
        std::function<void(const std::string& hive)> meanwhile;
        const char* refusal;  // null: opened again
    };
    const Case cases[] = {
        {"left alone", [](const std::string&) {}, nullptr},
        {"changed in place", [](const std::string& hive) { Meddle(hive); },
         "was changed by another program"},
        {"replaced by a copy",
         [](const std::string& hive) {
             fs::copy_file(hive, hive + ".copy");
             fs::rename(hive + ".copy", hive);
         },
         "was changed by another program"},
        {"a log put beside it",
         [](const std::string& hive) { std::ofstream(hive + ".LOG1") << "a log"; }, "log"},
        {"removed", [](const std::string& hive) { fs::remove(hive); }, "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const std::string hive = dir.File("NTUSER.DAT");
        WriteHive(hive, {{"Software", {}}});
        std::string error;
        auto file = HiveFile::Open(hive, true, &error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(file->State(), hive::HiveState::Reading);
        file->Park();
        EXPECT_EQ(file->State(), hive::HiveState::Parked);
        EXPECT_EQ(file->Handle(), nullptr);
        EXPECT_EQ(file->Descriptor(), -1);
        if (fs::exists(hive)) {
            // Parked, it holds no lock: another repair may open it meanwhile.
            EXPECT_TRUE(HiveFile::Open(hive, true, &error)) << error;
        }
        c.meanwhile(hive);
        error.clear();
        const bool reopened = file->Unpark(&error);
        EXPECT_EQ(reopened, c.refusal == nullptr) << error;
        if (c.refusal) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_EQ(file->State(), hive::HiveState::Parked);
            EXPECT_EQ(file->Descriptor(), -1);
        } else {
            EXPECT_EQ(file->State(), hive::HiveState::Reading);
            EXPECT_NE(file->Handle(), nullptr);
        }
        file->Release();
        EXPECT_FALSE(file->Unpark(&error));
        EXPECT_NE(error.find("already written"), std::string::npos) << error;
        EXPECT_EQ(file->State(), hive::HiveState::Released);
    }
}

// Between the backup and the rename, the hive's directory is swapped for
// another (the old one moved aside, a new one with a copy of the hive put in
// its place). The rename goes to neither: the save is refused, the copy is
// left as it is, and so is the original beside its backup.
TEST(FileSafety, ADirectorySwappedBeforeTheRenameGetsNothing) {
    ScratchDir dir;
    fs::create_directories(dir.Path() / "Windows" / "System32" / "config");
    const fs::path software = dir.Path() / "Windows" / "System32" / "config" / "SOFTWARE";
    MemoryRegistry memory;
    PlantWormDamage(memory);
    WriteHives(memory, software.string(), "");
    const auto original = FileBytes(software.string());
    std::string error;
    auto session = OfflineSession::Open(
        Installation{software.string(), {}, dir.Path().string()}, true, &error);
    ASSERT_TRUE(session) << error;
    SilentBox box;
    session->ForEachProfile([&](RegistryAccess& r, const ProfileHives&) { OnFix(r, box); });
    FileOps ops;
    auto saves = session->Prepare(ops, kStamp);
    ASSERT_EQ(saves.size(), 1u);
    ASSERT_EQ(saves[0].result.stage, SaveStage::Prepared) << saves[0].result.message;

    const fs::path moved = dir.Path() / "Windows" / "System32" / "moved";
    fs::rename(software.parent_path(), moved);
    fs::create_directory(software.parent_path());
    fs::copy_file(moved / "SOFTWARE", software);
    session->Commit(ops, &saves);
    session.reset();

    EXPECT_EQ(saves[0].result.stage, SaveStage::ReplaceFailed);
    EXPECT_NE(saves[0].result.message.find("is not the directory it was"), std::string::npos)
        << saves[0].result.message;
    EXPECT_EQ(Names(software.parent_path()), std::set<std::string>{"SOFTWARE"});
    EXPECT_EQ(FileBytes(software.string()), original);
    EXPECT_EQ(FileBytes((moved / "SOFTWARE").string()), original);
    EXPECT_EQ(FileBytes((moved / ("SOFTWARE.klarix-backup-" + std::string(kStamp))).string()),
              original);
}

}  // namespace
}  // namespace klarix::testing
