// The native klarix's command over hive files: exit codes, the JSON
// document, per-profile backups, and a hive that cannot be saved.
#include "offline_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <streambuf>

#include "hive_fixture.h"
#include "offline_klarix.h"
#include "worm_damage.h"

namespace klarix::testing {
namespace {

namespace fs = std::filesystem;

// A damaged or clean Windows folder on disk for one test: the SOFTWARE hive where `--windows`
// looks for it, and profiles Alice and Bob. The paths are built in member order, so `dir` must
// stay before `windows` and `windows` before `software`.
struct Tree {
    ScratchDir dir;
    fs::path windows = dir.Path() / "Windows";
    fs::path software = windows / "System32" / "config" / "SOFTWARE";
    explicit Tree(bool damaged) {
        fs::create_directories(software.parent_path());
        MemoryRegistry machine;
        damaged ? PlantWormDamage(machine) : PlantCleanSystem(machine);
        WriteHives(machine, software.string(), "");
        // The profile hives are written by hand, with the policy value alone in each. A REG_DWORD
        // is stored low byte first, so {1, 0, 0, 0} is 1 (policy set, damaged) and {0, 0, 0, 0} is
        // 0 (clean).
        for (const char* user : {"Alice", "Bob"}) {
            fs::create_directories(dir.Path() / "Users" / user);
            WriteHive((dir.Path() / "Users" / user / "NTUSER.DAT").string(),
                      {{kPolicyKeyPath,
                        {{kPolicyValueName,
                          kRegDword,
                          {damaged ? std::uint8_t{1} : std::uint8_t{0}, 0, 0, 0}}}}});
        }
    }
    fs::path Ntuser(const char* user) const { return dir.Path() / "Users" / user / "NTUSER.DAT"; }
};

// `check` tells clean (0) from damaged (1), while a `fix` that succeeds gives 0 whether or not it
// had work to do. A usage error is 2.
TEST(OfflineCommand, ExitCodes) {
    struct Case {
        const char* label;
        bool damaged;
        std::vector<std::string> args;
        int code;
    } const cases[] = {
        {"check, clean", false, {"check"}, 0},
        {"fix, clean", false, {"fix"}, 0},
        {"check, damaged", true, {"check"}, 1},
        {"fix, damaged", true, {"fix"}, 0},
        {"unknown option", true, {"check", "--nonsense"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new tree, because a fix rewrites the hives and would leave the next
        // case nothing damaged to find.
        Tree tree(c.damaged);
        std::vector<std::string> args = c.args;
        // The hives are named in every case, the unknown option's too, so that its exit code 2
        // cannot come from a missing `--windows`.
        args.push_back("--windows");
        args.push_back(tree.windows.string());
        hive::FileOps ops;
        const Outcome run = Klarix(args, ops);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
    }
}

// The offline build's help shows the usage it takes: the hive files, never
// the running system's --user, which it refuses.
TEST(OfflineCommand, HelpShowsOnlyTheOfflineUsage) {
    hive::FileOps ops;
    const Outcome help = Klarix({"--help"}, ops);
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: klarix check [--json] HIVES"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--windows DIR"), std::string::npos);
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);
    // The help may not mention `--user` at all. The refusal below may name the option the caller
    // typed, so there only the usage form `--user SID` is ruled out.
    EXPECT_EQ(help.out.find("--user"), std::string::npos) << help.out;
    const Outcome refused = Klarix({"check", "--user", "S-1-5-21-1-2-3-1001"}, ops);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err.find("--user SID"), std::string::npos) << refused.err;
}

// The options that name the hive files, in both forms ("--name VALUE" and
// "--name=VALUE"): each misuse is a usage error that says which, and opens
// nothing; the forms that are right reach the hives.
TEST(OfflineCommand, HiveOptions) {
    // The tree is damaged so that a check which reaches the hives exits 1, which neither a usage
    // error (2) nor a clean result (0) can be mistaken for. One tree serves all the cases, since
    // none of them runs a fix.
    Tree tree(true);
    const std::string windows = tree.windows.string();
    const std::string software = tree.software.string();
    const std::string ntuser = tree.Ntuser("Alice").string();
    // Two rows look alike but test different rules: "given twice" repeats one option, while "one
    // file twice" gives the same path to two different options, which has to be noticed from the
    // path.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string says;  // on stderr for a usage error, else in the report
    } const cases[] = {
        {"a value after =", {"check", "--windows=" + windows}, 1, "== Profile Alice"},
        {"repeatable", {"check", "--ntuser", ntuser, "--ntuser=" + tree.Ntuser("Bob").string()},
         1, "2 profile(s)"},
        {"no value", {"check", "--windows"}, 2, "--windows needs a directory"},
        {"an option for a value", {"check", "--software", "--json"}, 2,
         "--software needs a file"},
        {"an empty value", {"check", "--usrclass="}, 2, "--usrclass needs a file"},
        {"given twice", {"check", "--software", software, "--software=" + software}, 2,
         "--software given more than once"},
        {"--windows and a file", {"check", "--windows", windows, "--ntuser", ntuser}, 2,
         "--windows cannot be combined"},
        {"--user", {"check", "--windows", windows, "--user=S-1-5-21-1-2-3-1001"}, 2,
         "--user is for the running system"},
        {"no hives", {"check", "--json"}, 2, "give --windows DIR"},
        {"one file twice", {"check", "--software", software, "--ntuser", software}, 2,
         "is given more than once"},
    };
    const auto before = FileBytes(software);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hive::FileOps ops;
        const Outcome run = Klarix(c.args, ops);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_NE((c.code == 2 ? run.err : run.out).find(c.says), std::string::npos)
            << run.out << run.err;
        // A usage error leaves standard output empty even with `--json`, as in the "no hives"
        // case: the explanation goes to stderr alone.
        if (c.code == 2) {
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
    }
    EXPECT_EQ(FileBytes(software), before);
}

TEST(OfflineCommand, JsonListsEveryProfile) {
    Tree tree(true);
    const auto before = FileBytes(tree.Ntuser("Bob").string());
    hive::FileOps ops;
    const Outcome run = Klarix({"check", "--json", "--windows", tree.windows.string()}, ops);
    // The run must have got as far as a report before its output is parsed, since `parse` throws
    // on text that is not JSON.
    ASSERT_EQ(run.code, 1) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["command"], "check");
    // The size is asserted before the elements are read: `document` is const, and indexing a const
    // JSON array past its end is undefined.
    ASSERT_EQ(document["profiles"].size(), 2u);
    // Directory iteration has no set order, so these two lines also require the command to list
    // the profiles in a fixed one.
    EXPECT_EQ(document["profiles"][0]["name"], "Alice");
    EXPECT_EQ(document["profiles"][1]["name"], "Bob");
    EXPECT_EQ(document["profiles"][1]["report"]["policy"]["state"], "damaged");
    // `hives` lists what was saved, and a check saves nothing.
    EXPECT_TRUE(document["hives"].empty());
    EXPECT_EQ(FileBytes(tree.Ntuser("Bob").string()), before);
}

TEST(OfflineCommand, RegistryFileBackupPerProfile) {
    Tree tree(true);
    const std::string reg = (tree.dir.Path() / "undo.reg").string();
    hive::FileOps ops;
    const Outcome run = Klarix({"fix", "--backup", reg, "--windows", tree.windows.string()}, ops);
    ASSERT_EQ(run.code, 0) << run.err;
    // The first profile's backup takes the name as given; the second gets "-2" after the whole
    // name, extension included: undo.reg, then undo.reg-2.
    EXPECT_TRUE(fs::exists(reg));
    EXPECT_TRUE(fs::exists(reg + "-2"));
}

// Paths are bytes on Linux, not always UTF-8; and a profile whose backup
// file cannot be created has no report. Either way the document stays JSON,
// and says what was done.
TEST(OfflineCommand, JsonStaysValidForOddPathsAndProfilesNotRun) {
    Tree tree(true);
    // The literal is split because a hex escape takes every hex digit after it: "\xF6b" would be
    // one escape, 0xF6B. The lone byte F6 before an ASCII letter is not valid UTF-8.
    const fs::path odd = tree.dir.Path() / "Users" / "B\xF6" "b";
    fs::create_directories(odd);
    fs::copy_file(tree.Ntuser("Bob"), odd / "NTUSER.DAT");
    // The parent folder is not created, so opening the backup file fails.
    const std::string blocked = (tree.dir.Path() / "no-such-dir" / "undo.reg").string();
    hive::FileOps ops;
    const Outcome run = Klarix({"fix", "--json", "--backup", blocked, "--software",
                                tree.software.string(), "--ntuser", (odd / "NTUSER.DAT").string()},
                               ops);
    EXPECT_EQ(run.code, 2) << run.err;
    // With `false` as the third argument a syntax error gives a discarded value instead of an
    // exception, so the failure can print the output.
    const auto document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << run.out;
    ASSERT_EQ(document["profiles"].size(), 1u);
    EXPECT_TRUE(document["profiles"][0]["report"].is_null());
    EXPECT_EQ(document["profiles"][0]["exitCode"], 2);
    EXPECT_TRUE(document["hives"].empty()) << "nothing was repaired, so nothing is saved";
    EXPECT_NE(run.err.find("cannot write the backup file"), std::string::npos) << run.err;
}

// Fails just the step that puts the new file in the hive's place. The other steps are inherited,
// so the save runs as usual up to there and the backup named in the message has been made.
class RenameFails : public hive::FileOps {
public:
    bool Replace(const hive::Directory& dir, const std::string&, const std::string& to,
                 std::string* error) override {
        *error = dir.Named(to) + ": cannot replace: read-only file system";
        return false;
    }
};

TEST(OfflineCommand, AHiveThatCannotBeSavedIsExitCodeThree) {
    Tree tree(true);
    const auto before = FileBytes(tree.software.string());
    RenameFails ops;
    const Outcome run = Klarix({"fix", "--windows", tree.windows.string()}, ops);
    EXPECT_EQ(run.code, 3);
    // The message must start from the hive's own path and name the backup, so the user knows which
    // file still holds the damage.
    EXPECT_NE(run.err.find(tree.software.string() + ": not changed (backup "), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("NOT SAVED"), std::string::npos);
    EXPECT_EQ(FileBytes(tree.software.string()), before);
}

// Standard output on a disk that fills up after `room` bytes.
class FillingUp : public std::streambuf {
public:
    explicit FillingUp(std::size_t room) : room_(room) {}
    std::string written;

protected:
    // No put area is set, so single characters arrive here. A call with eof carries no character
    // and must return something other than eof to count as success; returning eof when full is
    // what makes the stream go bad.
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (written.size() >= room_) return traits_type::eof();
        written.push_back(static_cast<char>(c));
        return c;
    }
    // Takes what still fits and returns that count; a count below `n` makes the stream go bad.
    // With room 80 and 70 bytes written, a write of 30 stores 10 and returns 10. `written` stays
    // within `room_`, so the subtraction cannot wrap.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::size_t fits = std::min<std::size_t>(static_cast<std::size_t>(n), room_ - written.size());
        written.append(s, fits);
        return static_cast<std::streamsize>(fits);
    }

private:
    std::size_t room_;
};

// Paths of all files and folders below `dir`, as a set so that two listings compare equal whatever
// order the iterator gives. A temporary or backup file left behind shows up as an extra name.
std::set<std::string> AllNames(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path());
    return names;
}

// The report is out before the first hive is replaced: if it cannot be
// written, nothing is replaced and no file of the run is left; if only its
// closing lines cannot be, the hives are replaced and stderr says which.
TEST(OfflineCommand, AReportThatCannotBeWrittenReplacesNothing) {
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"fix"};
        if (json) args.push_back("--json");
        std::size_t whole = 0;
        {
            Tree tree(true);
            args.push_back("--windows");
            args.push_back(tree.windows.string());
            hive::FileOps ops;
            const Outcome run = Klarix(args, ops);
            ASSERT_EQ(run.code, 0) << run.err;
            // The length of a complete report, measured on a run that succeeds. The last case
            // allows 5 bytes less, which works only while the reports of separate trees are
            // equally long, paths included.
            whole = run.out.size();
            // Drops `--windows` and its path, leaving "fix" and perhaps "--json", because each
            // case below adds the path of its own tree.
            args.resize(args.size() - 2);
        }
        struct Case {
            const char* label;
            std::size_t room;
            bool replaced;
        } const cases[] = {
            {"no room at all", 0, false},
            {"room for a line", 80, false},
            {"room for all but the closing lines", whole - 5, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(json ? "json, " : "text, ") + c.label);
            Tree tree(true);
            const auto software = FileBytes(tree.software.string());
            const auto names = AllNames(tree.dir.Path());
            std::vector<std::string> caseArgs = args;
            caseArgs.push_back("--windows");
            caseArgs.push_back(tree.windows.string());
            FillingUp disk(c.room);
            // The stream only borrows the buffer, so `disk` has to be declared first and outlive
            // it.
            std::ostream out(&disk);
            std::ostringstream err;
            hive::FileOps ops;
            // Called directly, as `Klarix` writes to string streams of its own that do not fill
            // up. The stamp is the same as there.
            const int code = cli::RunOffline(caseArgs, out, err, ops, "20260101-000000");
            // The exit code is 3 whether or not the hives were replaced; only stderr tells the two
            // apart, hence the exact wording checked below.
            EXPECT_EQ(code, 3) << err.str();
            if (c.replaced) {
                EXPECT_NE(FileBytes(tree.software.string()), software);
                EXPECT_NE(err.str().find("the end of the report could not be written to standard "
                                         "output; replaced: " +
                                         tree.software.string()),
                          std::string::npos)
                    << err.str();
            } else {
                EXPECT_EQ(FileBytes(tree.software.string()), software);
                // Equal bytes alone would miss leftovers, so the names are compared too: backups
                // or new hive files prepared before the report failed must be gone again.
                EXPECT_EQ(AllNames(tree.dir.Path()), names);
                EXPECT_NE(err.str().find("the report could not be written to standard output; no "
                                         "hive file was replaced"),
                          std::string::npos)
                    << err.str();
            }
        }
    }
}

}  // namespace
}  // namespace klarix::testing
