// The native klarix over hive files a hostile user could hand it: Run values
// whose 8-bit names stand for other values, a Run key whose value list cannot
// be read, profile folders whose names are not UTF-8 or hold line breaks,
// hives that cannot be saved, and a backup that is not a file.
#include <gtest/gtest.h>
#include <hivex.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "hive_fixture.h"
#include "hive_keys.h"
#include "independent_readers.h"
#include "offline_command.h"
#include "offline_klarix.h"
#include "worm_damage.h"

namespace klarix::testing {
namespace {

namespace fs = std::filesystem;

// A Windows directory with a clean SOFTWARE hive (or the worm's damage) and
// one NTUSER.DAT per profile folder name given.
struct Tree {
    ScratchDir dir;
    fs::path windows = dir.Path() / "Windows";
    fs::path software = windows / "System32" / "config" / "SOFTWARE";
    Tree(bool damaged, const std::vector<std::string>& users) {
        fs::create_directories(software.parent_path());
        MemoryRegistry machine;
        damaged ? PlantWormDamage(machine) : PlantCleanSystem(machine);
        WriteHives(machine, software.string(), "");
        for (const std::string& user : users) {
            fs::create_directories(dir.Path() / "Users" / user);
            WriteHive((dir.Path() / "Users" / user / "NTUSER.DAT").string(),
                      {{kPolicyKeyPath, {{kPolicyValueName, kRegDword, {1, 0, 0, 0}}}}});
        }
    }
    std::string Windows() const { return windows.string(); }
};

struct RunValue {
    std::string utf8Name;
    std::string data;  // ASCII, stored as REG_SZ in UTF-16LE with its terminator
};

hive_node_h RunKeyNode(hive_h* h) {
    hive_node_h node = hivex_root(h);
    for (const char* key : {"Microsoft", "Windows", "CurrentVersion", "Run"}) {
        node = node ? hivex_node_get_child(h, node, key) : 0;
    }
    return node;
}

// Replaces the Run key's values through hivex, which writes a name as given
// (UTF-16 where it is not Latin-1) and does not mind names alike but for case.
void PlantRunValues(const std::string& software, const std::vector<RunValue>& values) {
    hive_h* h = hivex_open(software.c_str(), HIVEX_OPEN_WRITE);
    ASSERT_NE(h, nullptr);
    const hive_node_h run = RunKeyNode(h);
    ASSERT_NE(run, 0u);
    std::vector<std::string> datas;
    for (const RunValue& value : values) {
        std::string wide;
        for (char c : value.data + '\0') {
            wide += c;
            wide += '\0';
        }
        datas.push_back(wide);
    }
    std::vector<hive_set_value> list(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint32_t type = kRegSz;
        std::memcpy(&list[i].t, &type, sizeof type);
        list[i].key = const_cast<char*>(values[i].utf8Name.c_str());
        list[i].len = datas[i].size();
        list[i].value = datas[i].data();
    }
    ASSERT_EQ(hivex_node_set_values(h, run, list.size(), list.data(), 0), 0);
    ASSERT_EQ(hivex_commit(h, nullptr, 0), 0);
    hivex_close(h);
}

// The Run key's values as the hive holds them: UTF-8 name and ASCII data.
std::vector<RunValue> RunValues(const std::string& software) {
    std::vector<RunValue> found;
    hive_h* h = hivex_open(software.c_str(), 0);
    if (!h) return found;
    const hive_node_h run = RunKeyNode(h);
    hive_value_h* values = run ? hivex_node_values(h, run) : nullptr;
    for (hive_value_h* v = values; v && *v; ++v) {
        char* name = hivex_value_key(h, *v);
        char* text = hivex_value_string(h, *v);
        found.push_back({name ? name : "?", text ? text : "?"});
        std::free(name);
        std::free(text);
    }
    std::free(values);
    hivex_close(h);
    return found;
}

bool operator==(const RunValue& a, const RunValue& b) {
    return a.utf8Name == b.utf8Name && a.data == b.data;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Names whose 8-bit form is another value's name, or alike but for case:
// each value is judged, and deleted, as itself.
TEST(HostileOffline, EachValueIsAddressedByItsOwnName) {
    const std::string marked = "C:\\x\\evil.exe autorun";
    const std::string legit = "C:\\legit\\app.exe";
    struct Case {
        const char* label;
        std::vector<RunValue> planted;
        std::vector<RunValue> left;
        std::size_t deleted;
    } const cases[] = {
        {"a name outside the code page beside its 8-bit form",
         {{"evil?", legit}, {"evil\xe4\xb8\x80", marked}},
         {{"evil?", legit}},
         1},
        {"the same, the marked value first",
         {{"evil\xe4\xb8\x80", marked}, {"evil?", legit}},
         {{"evil?", legit}},
         1},
        {"two characters outside the code page",
         {{"?\xc3\xb3" "d?", legit}, {"\xc5\x81\xc3\xb3" "d\xc5\xba", marked}},
         {{"?\xc3\xb3" "d?", legit}},
         1},
        {"case-only twins, the marked one second", {{"Run", legit}, {"RUN", marked}}, {{"Run", legit}}, 1},
        {"case-only twins, the marked one first", {{"RUN", marked}, {"Run", legit}}, {{"Run", legit}}, 1},
        {"case-only twins, both marked", {{"Run", marked}, {"RUN", marked}}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Tree tree(false, {});
        PlantRunValues(tree.software.string(), c.planted);
        hive::FileOps ops;
        const Outcome check = Klarix({"check", "--windows", tree.Windows()}, ops);
        EXPECT_EQ(check.code, 1) << check.out << check.err;
        EXPECT_EQ(Count(check.out, "    would delete: "), c.deleted) << check.out;
        const Outcome fix = Klarix({"fix", "--windows", tree.Windows()}, ops);
        EXPECT_EQ(fix.code, 0) << fix.out << fix.err;
        EXPECT_EQ(Count(fix.out, "    deleted: "), c.deleted) << fix.out;
        EXPECT_EQ(RunValues(tree.software.string()), c.left);
        // libregf and hivex, against the backup, see those values gone and nothing else.
        std::set<std::pair<std::string, std::string>> gone;
        for (const RunValue& value : c.planted) {
            if (std::find(c.left.begin(), c.left.end(), value) == c.left.end()) {
                gone.insert({"microsoft\\windows\\currentversion\\run", value.utf8Name});
            }
        }
        const ReadBack readBack = CompareIndependently(
            tree.software.string() + ".klarix-backup-20260101-000000", tree.software.string());
        EXPECT_TRUE(readBack.faults.empty() && readBack.changedKeys.empty()) << Describe(readBack);
        EXPECT_EQ(readBack.changedValues, gone) << Describe(readBack);
        const Outcome again = Klarix({"check", "--windows", tree.Windows()}, ops);
        EXPECT_EQ(again.code, 0) << again.out;
    }
}

// hivex's node handle is the file offset of the key's cell; in the cell, the
// value count and the offset of the value list lie 40 and 44 bytes in.
void PatchRunKey(const std::string& software, std::size_t field, std::uint32_t number) {
    hive_h* h = hivex_open(software.c_str(), 0);
    ASSERT_NE(h, nullptr);
    const hive_node_h run = RunKeyNode(h);
    hivex_close(h);
    ASSERT_NE(run, 0u);
    std::fstream file(software, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(run + field));
    const char bytes[4] = {static_cast<char>(number), static_cast<char>(number >> 8),
                           static_cast<char>(number >> 16), static_cast<char>(number >> 24)};
    file.write(bytes, 4);
}

// A Run key whose value list cannot be read is not called correct: check
// says so of the key and of its hive; fix refuses the hive before anything.
TEST(HostileOffline, AnUnreadableRunKeyIsNotFullyExamined) {
    struct Case {
        const char* label;
        std::size_t field;
        std::uint32_t number;
    } const cases[] = {
        {"value count far past the list", 40, 0x00FFFFFF},
        {"value list offset outside the hive", 44, 0x7FFFFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Tree tree(true, {});
        PatchRunKey(tree.software.string(), c.field, c.number);
        const std::vector<std::uint8_t> before = FileBytes(tree.software.string());
        hive::FileOps ops;
        const Outcome check = Klarix({"check", "--windows", tree.Windows()}, ops);
        EXPECT_EQ(check.code, 3) << check.out << check.err;
        EXPECT_NE(check.out.find("Run key (32-bit view):\n  HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\"
                                 "CurrentVersion\\Run\n    state:  not fully examined (status "),
                  std::string::npos)
            << check.out;
        EXPECT_NE(check.err.find("could not examine every value of"), std::string::npos) << check.err;
        EXPECT_NE(check.out.find("NOT FULLY EXAMINABLE: "), std::string::npos) << check.out;
        const Outcome json = Klarix({"check", "--json", "--windows", tree.Windows()}, ops);
        const auto document = nlohmann::json::parse(json.out);
        EXPECT_EQ(document["profiles"][0]["report"]["runKeys"][0]["state"], "not fully examined");
        EXPECT_EQ(document["profiles"][0]["report"]["runKeys"][0]["walkEnd"], "error");
        EXPECT_EQ(document["hives"][0]["result"], "not fully examinable");

        const Outcome fix = Klarix({"fix", "--windows", tree.Windows()}, ops);
        EXPECT_EQ(fix.code, 3) << fix.out << fix.err;
        EXPECT_NE(fix.err.find("damaged hive, not repaired: the value list of the key at cell"),
                  std::string::npos)
            << fix.err;
        EXPECT_EQ(FileBytes(tree.software.string()), before);
    }
}

// A damaged hive is named in the JSON by its own path, whatever its folders
// are called: one that looks like the rest of the message is no end of it.
TEST(HostileOffline, ADamagedHiveIsNamedByItsWholePath) {
    Tree tree(true, {});
    PatchRunKey(tree.software.string(), 40, 0x00FFFFFF);
    const fs::path odd = tree.dir.Path() / "a: not fully examinable: b";
    fs::create_directories(odd);
    const fs::path software = odd / "SOFTWARE";
    fs::copy_file(tree.software, software);
    hive::FileOps ops;
    const Outcome json = Klarix({"check", "--json", "--software", software.string()}, ops);
    EXPECT_EQ(json.code, 3) << json.out << json.err;
    const auto document = nlohmann::json::parse(json.out);
    ASSERT_EQ(document["hives"].size(), 1u) << json.out;
    EXPECT_EQ(document["hives"][0]["path"], software.string());
    EXPECT_EQ(document["hives"][0]["result"], "not fully examinable");
    EXPECT_EQ(document["hives"][0]["message"].get<std::string>().rfind(
                  software.string() + ": not fully examinable: ", 0),
              0u)
        << document["hives"][0]["message"];
}

// A marked Run value whose name cannot be decoded (a lone UTF-16 surrogate)
// is neither passed over nor taken for the end of the key: the Run key is
// not fully examined, and the value stays.
TEST(HostileOffline, AnUndecodableRunValueNameIsNotFullyExamined) {
    const std::string marked = "C:\\x\\evil.exe autorun";
    Tree tree(false, {});
    PlantRunValues(tree.software.string(), {{"\xce\xa9vil", marked}});
    {
        hive_h* h = hivex_open(tree.software.c_str(), 0);
        ASSERT_NE(h, nullptr);
        hive_value_h* values = hivex_node_values(h, RunKeyNode(h));
        ASSERT_TRUE(values && values[0]);
        const hive_value_h vk = values[0];
        std::free(values);
        hivex_close(h);
        // The name is stored in UTF-16 (it is not Latin-1): its first unit
        // becomes a high surrogate with no low one after it.
        std::fstream file(tree.software, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(vk + 4 + 0x14));
        file.write("\x00\xd8", 2);
    }
    for (const char* command : {"check", "fix"}) {
        SCOPED_TRACE(command);
        hive::FileOps ops;
        const Outcome run = Klarix({command, "--windows", tree.Windows()}, ops);
        EXPECT_EQ(run.code, 3) << run.out << run.err;
        EXPECT_NE(run.out.find("state:  not fully examined (status "), std::string::npos) << run.out;
        EXPECT_EQ(Count(run.out, "deleted: "), 0u) << run.out;
    }
    hive_h* h = hivex_open(tree.software.c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hivex_node_nr_values(h, RunKeyNode(h)), 1u);
    hivex_close(h);
}

// Profile folder names are shown escaped: a line break cannot forge a line,
// and bytes that are not UTF-8 leave the JSON document valid.
TEST(HostileOffline, ProfileNamesCannotForgeTheReport) {
    struct Case {
        const char* label;
        std::string folder;
        bool json;
        std::string shown;  // as the report shows the name
    } const cases[] = {
        {"a forged summary line", "x\nSummary: nothing to repair; exit code 0.", false,
         "x\\x0aSummary: nothing to repair; exit code 0."},
        {"an escape sequence", "x\x1b[2Jy", false, "x\\x1b[2Jy"},
        {"not UTF-8, in JSON", "caf\xe9", true, "caf\\xe9"},
        {"UTF-8 is kept", "Jos\xc3\xa9", true, "Jos\xc3\xa9"},
        {"a C1 control in UTF-8", "a\xc2\x85" "b", false, "a\\xc2\\x85b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Tree tree(true, {c.folder});
        hive::FileOps ops;
        std::vector<std::string> args = {"fix", "--windows", tree.Windows()};
        if (c.json) args.push_back("--json");
        const Outcome run = Klarix(args, ops);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        if (c.json) {
            const auto document = nlohmann::json::parse(run.out, nullptr, false);
            ASSERT_FALSE(document.is_discarded()) << run.out;
            EXPECT_EQ(document["profiles"][0]["name"], c.shown);
            EXPECT_EQ(document["profiles"][0]["report"]["summary"]["exitCode"], 0);
            EXPECT_EQ(document["hives"].size(), 2u);
        } else {
            EXPECT_NE(run.out.find("== Profile " + c.shown + "\n"), std::string::npos) << run.out;
            std::istringstream lines(run.out);
            std::string line;
            while (std::getline(lines, line)) {
                EXPECT_NE(line.rfind("Summary: nothing to repair", 0), 0u) << run.out;
            }
        }
    }
}

// Saving fails: what each report says of a profile is what its hives got.
class FailingSaves : public hive::FileOps {
public:
    explicit FailingSaves(std::string part) : part_(std::move(part)) {}
    bool WriteHive(hive::HiveFile& hive, int out, const std::string& label,
                   std::string* error) override {
        if (label.find(part_) != std::string::npos) {
            *error = label + ": No space left on device";
            return false;
        }
        return FileOps::WriteHive(hive, out, label, error);
    }

private:
    std::string part_;
};

TEST(HostileOffline, AProfileWhoseHiveWasNotSavedIsNotRepaired) {
    struct Case {
        const char* label;
        std::string failing;  // part of the path of the hives that cannot be written
        const char* policyAction;
        const char* runAction;
        // The second profile saw the machine's keys repaired by the first:
        // its report may call them correct only if SOFTWARE was saved.
        const char* laterRunState;
        const char* laterRowState;
    } const cases[] = {
        {"the SOFTWARE hive", "SOFTWARE", "cleared", "failed", "write failed", "write failed"},
        {"the first profile's hive", "Alice", "failed", "deleted", "correct", "correct"},
        {"every hive (a read-only mount)", "/", "failed", "failed", "write failed",
         "write failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool json : {false, true}) {
            Tree tree(true, {"Alice", "Bob"});
            FailingSaves ops(c.failing);
            std::vector<std::string> args = {"fix", "--windows", tree.Windows()};
            if (json) args.push_back("--json");
            const Outcome run = Klarix(args, ops);
            EXPECT_EQ(run.code, 3) << run.out << run.err;
            if (json) {
                const auto document = nlohmann::json::parse(run.out);
                const auto& first = document["profiles"][0]["report"];
                EXPECT_EQ(first["policy"]["action"], c.policyAction);
                EXPECT_EQ(first["runKeys"][0]["values"][0]["action"], c.runAction);
                EXPECT_EQ(first["summary"]["exitCode"], 1);
                EXPECT_EQ(document["profiles"][0]["exitCode"], 1);
                const auto& later = document["profiles"][1]["report"];
                EXPECT_EQ(later["runKeys"][0]["state"], c.laterRunState);
                const auto& keys = later["commandKeys"];
                const auto exefile = std::find_if(keys.begin(), keys.end(), [](const auto& key) {
                    return key["root"] == "HKEY_LOCAL_MACHINE" &&
                           key["path"] == "Software\\CLASSES\\exefile\\shell\\open\\command";
                });
                ASSERT_NE(exefile, keys.end());
                EXPECT_EQ((*exefile)["state"], c.laterRowState);
            } else {
                EXPECT_EQ(Count(run.out, "nothing left damaged"), c.failing == "Alice" ? 1u : 0u)
                    << run.out;
                EXPECT_NE(run.out.find("still damaged"), std::string::npos) << run.out;
                EXPECT_NE(run.out.find("(status 1013)"), std::string::npos) << run.out;
            }
            const bool someSaved = c.failing != "/";
            EXPECT_NE(run.err.find(someSaved ? "klarix: replaced only: " : "no hive file was replaced"),
                      std::string::npos)
                << run.err;
        }
    }
}

// A backup that would be thrown away stops the run before any hive changes.
TEST(HostileOffline, ABackupThatIsNotAFileChangesNothing) {
    for (const char* backup : {"NUL", "/dev/null", "C:\\Users\\x\\com3.reg"}) {
        SCOPED_TRACE(backup);
        Tree tree(true, {"Alice", "Bob"});
        const auto software = FileBytes(tree.software.string());
        hive::FileOps ops;
        const Outcome run = Klarix({"fix", "--backup", backup, "--windows", tree.Windows()}, ops);
        EXPECT_EQ(run.code, 2) << run.out << run.err;
        EXPECT_NE(run.err.find("no hive file was changed"), std::string::npos) << run.err;
        EXPECT_EQ(FileBytes(tree.software.string()), software);
        // Nor is the second profile's backup ("NUL-2" is no device) written.
        EXPECT_FALSE(fs::exists(std::string(backup) + "-2"));
    }
}

// A key stored as a registry link (its record's link flag) is not looked
// into: Windows would follow it elsewhere, so a change made in the hive
// there is not the change it reads. It is reported, counted as damage left,
// and left byte for byte as it was; everything else is repaired.
TEST(HostileOffline, ALinkInAHiveIsLeftAlone) {
    struct Case {
        const char* label;
        const char* hive;  // "SOFTWARE" or the profile's "NTUSER.DAT"
        const char* link;  // below the hive's root
        const char* named;
    } const cases[] = {
        {"a command key", "SOFTWARE", "Classes\\comfile\\shell\\open\\command",
         "HKEY_LOCAL_MACHINE\\Software\\CLASSES\\comfile\\shell\\open\\command"},
        {"a folder on the way", "SOFTWARE", "Classes\\batfile\\shell",
         "HKEY_CLASSES_ROOT\\batfile\\shell\\open\\command"},
        {"the Run key", "SOFTWARE", "Microsoft\\Windows\\CurrentVersion\\Run",
         "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
        {"the policy key", "NTUSER.DAT", kPolicyKeyPath, "Policies\\System\\DisableRegistryTools"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Tree tree(true, {"alice"});
        const std::string hive =
            std::string(c.hive) == "SOFTWARE"
                ? tree.software.string()
                : (tree.dir.Path() / "Users" / "alice" / "NTUSER.DAT").string();
        ASSERT_TRUE(MakeHiveLink(hive, c.link, "\\Registry\\Machine\\Software\\Victim"));
        std::string prefix = "x\\";
        for (const char ch : std::string(c.link)) prefix += static_cast<char>(std::tolower(ch));
        RegistrySnapshot before;
        ReadHiveRaw(hive, "x", &before);

        hive::FileOps ops;
        const Outcome check = Klarix({"check", "--windows", tree.Windows()}, ops);
        EXPECT_EQ(check.code, 1) << check.out << check.err;
        EXPECT_NE(check.out.find(std::string(c.named)), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("registry link, left alone"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find(" alone)"), std::string::npos) << check.out;

        const Outcome fix = Klarix({"fix", "--json", "--windows", tree.Windows()}, ops);
        EXPECT_EQ(fix.code, 1) << fix.out << fix.err;
        EXPECT_NE(fix.out.find("\"registry link\""), std::string::npos) << fix.out;
        RegistrySnapshot after;
        ReadHiveRaw(hive, "x", &after);
        int compared = 0;
        for (const auto& [key, values] : before) {
            if (key.rfind(prefix, 0) != 0) continue;
            ++compared;
            ASSERT_TRUE(after.count(key)) << key;
            EXPECT_EQ(after.at(key), values) << key;
        }
        EXPECT_GT(compared, 0) << prefix;
        // The executable files' key, behind no link, was repaired.
        RegistrySnapshot machine;
        ReadHive(tree.software.string(), "hklm\\software", &machine);
        const auto exefile = machine.find("hklm\\software\\classes\\exefile\\shell\\open\\command");
        ASSERT_NE(exefile, machine.end());
        ASSERT_FALSE(exefile->second.empty());
        EXPECT_EQ(exefile->second[0].data, StringData(kGenericOpenCommand));
    }
}

}  // namespace
}  // namespace klarix::testing
