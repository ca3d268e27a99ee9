// Writes hive fixtures for the script tests and the benchmark:
//   make_fixture install DIR xp|win10   a damaged installation, mixed-case names
//                                       (win10: a 64-bit one, whose SOFTWARE has
//                                       Wow6432Node with a Run key of its own)
//   make_fixture seed FILE 3|5          one small hive that has every key the
//                                       repair touches in every role (a fuzz seed)
//   make_fixture cases DIR 3|5|6        each repair case in DIR/N: SOFTWARE and
//                                       NTUSER.DAT damaged, and under expected/
//                                       the same after the in-memory repair
//   make_fixture software FILE VALUES FILLER_KEYS
//                                       a damaged SOFTWARE hive whose Run key has
//                                       VALUES values (every tenth the worm's)
//                                       and FILLER_KEYS more keys of ballast
//   make_fixture dirty STALE FRESH entries|vector
//                                       STALE made a dirty primary whose newest
//                                       state, FRESH's, is only in STALE.LOG1
//                                       (log entries or a dirty vector), with an
//                                       empty STALE.LOG2 beside it
//   make_fixture log-seeds DIR          seeds for the log fuzz target
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fix_command.h"
#include "hive_fixture.h"
#include "log_writer.h"
#include "repair_cases.h"
#include "worm_damage.h"
#include "silent_box.h"

namespace fs = std::filesystem;
using namespace klarix;
using namespace klarix::testing;

namespace {

void Install(const fs::path& root, bool xp) {
    const fs::path windows = root / (xp ? "WINDOWS" : "Windows");
    const fs::path config = windows / (xp ? "system32" : "System32") / (xp ? "CONFIG" : "config");
    fs::create_directories(config);
    MemoryRegistry machine;
    PlantWormDamage(machine);
    if (!xp) {
        // A 32-bit worm on 64-bit Windows writes the 32-bit view's Run key.
        machine.PutString(kHkeyLocalMachine, kOfflineWow64AutorunKeyPath, "vorbel32",
                          "C:\\Windows\\SysWOW64\\vorbel.exe autorun");
        machine.PutString(kHkeyLocalMachine, kOfflineWow64AutorunKeyPath, "Tray32",
                          "C:\\Program Files (x86)\\Tool\\tray.exe");
    }
    WriteHives(machine, (config / (xp ? "software" : "SOFTWARE")).string(), "", xp ? 3 : 5);

    const fs::path home = root / (xp ? "Documents and Settings" : "Users");
    const char* users[] = {"Alice", "bob"};
    for (const char* user : users) {
        const fs::path profile = home / user;
        fs::create_directories(profile);
        RegistrySnapshot policy = {{kPolicyKeyPath, {{kPolicyValueName, kRegDword, {1, 0, 0, 0}}}},
                                   {"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                    {{"userworm", kRegSz, StringData(kWormAutorun)}}}};
        WriteHive((profile / (xp ? "ntuser.dat" : "NTUSER.DAT")).string(), policy, xp ? 3 : 5);
        const fs::path classes =
            xp ? profile / "Local Settings" / "Application Data" / "Microsoft" / "Windows"
               : profile / "AppData" / "Local" / "Microsoft" / "Windows";
        fs::create_directories(classes);
        RegistrySnapshot userClasses;
        if (std::string(user) == "Alice") {
            userClasses["exefile\\shell\\open\\command"] = {{"", kRegSz, StringData(kWormCommand)}};
        }
        userClasses["txtfile\\shell\\open\\command"] = {
            {"", kRegExpandSz, StringData("%SystemRoot%\\system32\\NOTEPAD.EXE %1")}};
        WriteHive((classes / (xp ? "UsrClass.DAT" : "UsrClass.dat")).string(), userClasses,
                  xp ? 3 : 5);
    }
}

void Software(const std::string& path, int values, int fillerKeys) {
    MemoryRegistry machine;
    PlantWormDamage(machine);
    for (int i = 0; i < values; ++i) {
        const std::string name = "Program" + std::to_string(i);
        machine.PutString(kHkeyLocalMachine, kAutorunKeyPath, name,
                          i % 10 == 0
                              ? "C:\\WINDOWS\\system32\\w" + std::to_string(i) + ".exe autorun"
                              : "C:\\Program Files\\Vendor " + std::to_string(i) +
                                    "\\tray.exe /background /quiet");
    }
    for (int i = 0; i < fillerKeys; ++i) {
        // Two levels of at most a hundred keys each keep every key list short.
        const std::string key = "Software\\Ballast\\Part" + std::to_string(i / 10000) + "\\Group" +
                                std::to_string(i / 100) + "\\Key" + std::to_string(i);
        machine.PutString(kHkeyLocalMachine, key, "Description",
                          std::string(400, static_cast<char>('a' + i % 26)));
        machine.PutDword(kHkeyLocalMachine, key, "Number", static_cast<std::uint32_t>(i));
    }
    WriteHives(machine, path, "");
}

void Seed(const std::string& path, unsigned minor) {
    const std::vector<std::uint8_t> worm = StringData(kWormCommand);
    RegistrySnapshot keys;
    for (const char* prefix : {"", "Classes\\"}) {
        for (const char* type : {"exefile", "comfile", "regfile", "scrfile"}) {
            keys[std::string(prefix) + type + "\\shell\\open\\command"] = {{"", kRegSz, worm}};
        }
    }
    keys["Classes\\scrfile\\shell\\config\\command"] = {{"", kRegExpandSz, worm}};
    keys["Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"] = {
        {kPolicyValueName, kRegDword, {1, 0, 0, 0}}};
    keys["Microsoft\\Windows\\CurrentVersion\\Run"] = {
        {"vorbel", kRegSz, StringData(kWormAutorun)},
        {"Tray", kRegSz, StringData(kHonestAutorun)},
        {"second", kRegMultiSz, StringData("x.exe autorun")},
        {"Z\xfcrich", kRegBinary, {0, 1, 2, 3, 4, 5}}};
    // The root's own values, one as big data, for the readers of every form.
    std::vector<std::uint8_t> big(20000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    WriteHive(path, keys, minor,
              {{"small", kRegDword, {1, 0, 0, 0}},
               {"text", kRegSz, {'t', 0, 0, 0}},
               {"big", kRegBinary, big}});
}

void Cases(const fs::path& dir, unsigned minor) {
    int n = 0;
    for (const RepairCase& c : RepairCases()) {
        const fs::path at = dir / std::to_string(++n);
        fs::create_directories(at / "expected");
        MemoryRegistry memory;
        c.plant(memory);
        WriteHives(memory, (at / "SOFTWARE").string(), (at / "NTUSER.DAT").string(), minor);
        klarix::testing::SilentBox box;
        OnFix(memory, box);
        WriteHives(memory, (at / "expected" / "SOFTWARE").string(),
                   (at / "expected" / "NTUSER.DAT").string(), minor);
        std::ofstream(at / "label") << c.label << "\n";
    }
}

// As a PC switched off in the middle of a write leaves a hive: the primary
// one write behind (numbers differ), that write only in the log.
void Dirty(const std::string& stale, const std::string& fresh, bool entries) {
    Bytes primary = FileBytes(stale);
    const Bytes newer = FileBytes(fresh);
    if (U32At(primary, 36) != U32At(newer, 36)) throw std::runtime_error("the root cells differ");
    const std::uint32_t sequence = U32At(primary, 8) + 1;
    // The write under way had stamped the base block in memory: the log's
    // copy and the primary's begun write carry its time.
    std::copy(newer.begin() + 12, newer.begin() + 20, primary.begin() + 12);
    SetSequence(primary, sequence + 1, sequence);
    WriteFileBytes(stale, primary);
    WriteFileBytes(stale + ".LOG1", entries ? EntryLog(primary, sequence, {{sequence, BinsSize(newer), {AllBins(newer)}}})
                                            : DirtyVectorLog(newer, primary, sequence + 1));
    WriteFileBytes(stale + ".LOG2", {});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string what = argc > 1 ? argv[1] : "";
        if (what == "install" && argc == 4) {
            Install(argv[2], std::string(argv[3]) == "xp");
            return 0;
        }
        if (what == "seed" && argc == 4) {
            Seed(argv[2], static_cast<unsigned>(std::stoi(argv[3])));
            return 0;
        }
        if (what == "cases" && argc == 4) {
            Cases(argv[2], static_cast<unsigned>(std::stoi(argv[3])));
            return 0;
        }
        if (what == "software" && argc == 5) {
            Software(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
            return 0;
        }
        if (what == "log-seeds" && argc == 3) {
            fs::create_directories(argv[2]);
            for (const auto& [name, bytes] : LogFuzzSeeds()) WriteFileBytes((fs::path(argv[2]) / name).string(), bytes);
            return 0;
        }
        if (what == "dirty" && argc == 5) {
            Dirty(argv[2], argv[3], std::string(argv[4]) == "entries");
            return 0;
        }
        std::cerr << "usage: make_fixture install DIR xp|win10 | software FILE VALUES FILLER | "
                     "dirty STALE FRESH entries|vector | log-seeds DIR\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "make_fixture: " << e.what() << "\n";
        return 1;
    }
}
