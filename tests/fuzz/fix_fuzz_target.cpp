// Fuzzes one Fix over a registry built from the input, then judges it with
// the invariant checker; then a second Fix with nothing failing, which must
// finish the work and, after a sound first Fix, find nothing left to do.
// Then, for a share of the inputs, the same registry is built again for
// klarix: a fix with the same fault, a fault-free check and a fault-free
// fix, every report judged by the report judge. Any broken rule aborts with
// the rules listed.
//
// klarix's three runs and their judge (three JSON reports written and read
// back) took three quarters of an input's time, so they are given to one
// input in 8, picked by a hash of the input's bytes: the same input always
// gets the same judges, so a finding reproduces from the input alone.
// KLARIX_FUZZ_REPORTS=all (set for every replay of the seeds) or =N (one in
// N) changes the share.
//
// The input is read front to back as a stream of choices (bytes past its end
// read as 0), in this order:
//   1. the seven command keys, each: a mode byte (absent, no default value,
//      some default value, some default value in a key that refuses every
//      open, the expected text under any type, the expected text varied), a
//      root byte (seeded through HKEY_CLASSES_ROOT or the machine's classes
//      key) and, where there is a default value, its type, content, length,
//      terminator and an embedded NUL;
//   2. the policy value: a mode byte (no key, no value, value, value in a key
//      that refuses every open, value under a name in other letter case), its
//      type, size and bytes;
//   3. the Run key: a mode byte (absent, present, refusing every open, many
//      values), a count, then each value's name (empty to past 260
//      characters, printable or raw, or the marker itself; a mode byte of
//      0xF0 or more picks a name the enumeration cannot spell: one with a
//      character outside the code page, a twin of an earlier name, or a
//      decoy named as an earlier such name is shown), type and data
//      (prefix, one of the marker's variants, suffix, terminator);
//   4. a fault: whether there is one, the operation, the call index (one
//      byte below 64, or a marker byte and two more) and the status the call
//      returns.
// tests/fuzz/make_corpus.py writes the seed corpus in this form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_key_repair.h"
#include "fix_invariants.h"
#include "lossy_names.h"
#include "memory_registry.h"
#include "repair_pass.h"
#include "report_invariants.h"

namespace {

using klarix::RegistryOperation;
using klarix::RegKey;
using klarix::RegStatus;
using Bytes = std::vector<std::uint8_t>;

class ChoiceStream {
public:
    ChoiceStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint32_t Word() { return Byte() | static_cast<std::uint32_t>(Byte()) << 8; }
    std::uint32_t Long() { return Word() | Word() << 16; }
    bool Flag() { return Byte() & 1; }

    // Lengths that sit on the program's capacities come up often.
    std::size_t Length(std::size_t most) {
        static constexpr std::size_t kEdges[] = {0,   1,   2,   7,   8,   11,   12,  16,
                                                 17,  73,  74,  75,  76,  77,   258, 259,
                                                 260, 261, 262, 300, 520, 1024, 4096};
        const std::uint8_t pick = Byte();
        std::size_t length = pick < std::size(kEdges) ? kEdges[pick] : Word();
        return length < most ? length : most;
    }

    std::uint32_t Type() {
        const std::uint8_t pick = Byte();
        return pick < 240 ? pick % 12u : Long();
    }

    // Bytes from the input for `count` bytes (zeros once it is used up).
    Bytes Raw(std::size_t count) {
        Bytes bytes;
        bytes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) bytes.push_back(Byte());
        return bytes;
    }

    // One filler byte repeated: long data without eating the input.
    Bytes Filler(std::size_t count) { return Bytes(count, static_cast<std::uint8_t>(Byte() | 1)); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The seven keys the fourteen rows name, as paths under each root.
struct CommandKey {
    const char* classesPath;
    const char* expected;
};
constexpr CommandKey kCommandKeys[] = {
    {"exefile\\shell\\open\\command", klarix::kGenericOpenCommand},
    {"comfile\\shell\\open\\command", klarix::kGenericOpenCommand},
    {"batfile\\shell\\open\\command", klarix::kGenericOpenCommand},
    {"piffile\\shell\\open\\command", klarix::kGenericOpenCommand},
    {"regfile\\shell\\open\\command", klarix::kRegistryFileOpenCommand},
    {"scrfile\\shell\\open\\command", klarix::kGenericOpenCommand},
    {"scrfile\\shell\\config\\command", klarix::kGenericOpenCommand},
};

Bytes CommandData(ChoiceStream& in, const std::string& expected) {
    std::string base;
    switch (in.Byte() % 6) {
        case 0: base = expected; break;
        case 1: base = "C:\\WINDOWS\\system32\\vorbel.exe \"%1\" %*"; break;
        case 2: base = std::string(expected) + " "; break;
        case 3:
            base = "\"%1\" %*";
            base[1] = 'x';
            break;
        case 4: base = std::string(expected) + std::string(1, '\0') + "junk"; break;
        default: break;  // raw bytes only
    }
    Bytes data = Text(base);
    const std::size_t length = in.Length(6000);
    if (in.Flag()) {
        const Bytes more = in.Byte() & 1 ? in.Raw(length) : in.Filler(length);
        data.insert(data.end(), more.begin(), more.end());
    } else if (length < data.size()) {
        data.resize(length);
    }
    if (in.Flag() && !data.empty()) data[in.Word() % data.size()] = 0;
    if (in.Flag()) data.push_back(0);
    return data;
}

void PlantCommandKeys(ChoiceStream& in, klarix::testing::FixHarness& harness) {
    for (const CommandKey& key : kCommandKeys) {
        const std::uint8_t mode = in.Byte() % 7;
        const bool viaMachine = in.Flag();
        const RegKey root = viaMachine ? klarix::kHkeyLocalMachine : klarix::kHkeyClassesRoot;
        const std::string path =
            viaMachine ? std::string("Software\\Classes\\") + key.classesPath : key.classesPath;
        switch (mode) {
            case 0: break;  // absent
            case 1: harness.registry.PutString(root, path, "Sibling", key.expected); break;
            case 2:
            case 3: {
                const std::uint32_t type = in.Type();
                harness.registry.PutValue(root, path, "", type, CommandData(in, key.expected));
                if (mode == 3) harness.Deny(root, path);
                break;
            }
            case 4:
                harness.registry.PutValue(root, path, "", in.Type(),
                                          klarix::StringData(key.expected));
                break;
            default: {
                // The expected text, unterminated or with something after a NUL.
                Bytes data = Text(key.expected);
                if (in.Flag()) data.push_back(0);
                if (in.Flag()) {
                    const Bytes tail = in.Raw(in.Byte() % 80);
                    data.insert(data.end(), tail.begin(), tail.end());
                }
                harness.registry.PutValue(root, path, "", in.Type(), std::move(data));
                break;
            }
        }
    }
}

void PlantPolicy(ChoiceStream& in, klarix::testing::FixHarness& harness) {
    const std::uint8_t mode = in.Byte() % 5;
    const RegKey root = klarix::kHkeyCurrentUser;
    if (mode == 0) return;
    harness.registry.CreateKey(root, klarix::kPolicyKeyPath);
    if (mode == 1) return;
    const std::uint32_t type = in.Type();
    const std::uint8_t pick = in.Byte();
    const std::size_t size = pick < 200 ? pick % 9u : in.Length(600);
    const std::string name = mode == 4 ? "disableREGISTRYtools" : klarix::kPolicyValueName;
    harness.registry.PutValue(root, klarix::kPolicyKeyPath, name, type, in.Raw(size));
    if (mode == 3) harness.Deny(root, klarix::kPolicyKeyPath);
}

// Names the 8-bit functions cannot spell, as lossy_names.h stands them in.
std::string UnspelledName(ChoiceStream& in, std::uint8_t mode,
                          const std::vector<std::string>& earlier) {
    const std::string base = earlier.empty() ? std::string("evil") : earlier[in.Byte() % earlier.size()];
    switch (mode % 3) {
        case 0: {  // a character outside the code page, somewhere in it
            std::string name = base;
            name.insert(in.Byte() % (name.size() + 1), 1, klarix::testing::kOutsideCodePage);
            return name;
        }
        case 1:  // a twin: shown as the earlier name
            return base + klarix::testing::kLostDifference;
        default:  // a decoy: named as the earlier name is shown
            return klarix::testing::ShownName(base);
    }
}

std::string RunValueName(ChoiceStream& in, const std::vector<std::string>& earlier) {
    const std::uint8_t pick = in.Byte();
    if (pick >= 0xF0) return UnspelledName(in, pick, earlier);
    const std::uint8_t mode = pick % 4;
    if (mode == 3) return klarix::kAutorunMarker;
    const std::size_t length = in.Length(1200);
    std::string name;
    if (mode == 2) {
        const Bytes raw = in.Raw(length);  // any byte, NUL included
        name.assign(raw.begin(), raw.end());
    } else {
        const std::uint8_t seed = in.Byte();
        for (std::size_t i = 0; i < length; ++i) {
            name += static_cast<char>('a' + (seed + i * (mode + 1)) % 26);
        }
    }
    return name;
}

Bytes RunValueData(ChoiceStream& in) {
    static const std::string kMarkers[] = {
        ".exe autorun",
        ".EXE autorun",
        ".exe  autorun",
        std::string(".exe\0autorun", 12),
        ".exeautorun",
        ".exe autoru",
        ".Exe Autorun",
        "exe autorun",
        ".exe\tautorun",
        ".exe autorun",
        "",
        ".exe autorun.exe autorun",
    };
    Bytes data;
    const std::size_t prefix = in.Length(5000);
    const Bytes head = in.Flag() ? in.Raw(prefix) : in.Filler(prefix);
    data.insert(data.end(), head.begin(), head.end());
    const std::string& marker = kMarkers[in.Byte() % std::size(kMarkers)];
    std::string placed = marker;
    if (in.Flag() && !placed.empty()) placed.resize(in.Byte() % placed.size());  // cut short
    data.insert(data.end(), placed.begin(), placed.end());
    const std::size_t suffix = in.Length(5000);
    const Bytes tail = in.Flag() ? in.Raw(suffix) : in.Filler(suffix);
    data.insert(data.end(), tail.begin(), tail.end());
    if (in.Flag()) data.push_back(0);
    return data;
}

void PlantRunKey(ChoiceStream& in, klarix::testing::FixHarness& harness) {
    const std::uint8_t mode = in.Byte() % 4;
    if (mode == 0) return;
    const RegKey root = klarix::kHkeyLocalMachine;
    harness.registry.CreateKey(root, klarix::kAutorunKeyPath);
    const std::size_t count = mode == 3 ? in.Word() % 600 : in.Byte() % 32;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = RunValueName(in, names);
        const std::uint32_t type = in.Type();
        harness.registry.PutValue(root, klarix::kAutorunKeyPath, name, type, RunValueData(in));
        names.push_back(std::move(name));
    }
    if (mode == 2) harness.Deny(root, klarix::kAutorunKeyPath);
}

// Keys the Fix must never touch, with values that would tempt it.
void PlantBystanders(klarix::testing::FixHarness& harness) {
    auto& registry = harness.registry;
    registry.PutDword(klarix::kHkeyLocalMachine, klarix::kPolicyKeyPath, klarix::kPolicyValueName,
                      1);
    registry.PutString(klarix::kHkeyCurrentUser, klarix::kAutorunKeyPath, "vorbel",
                       "C:\\vorbel.exe autorun");
    registry.PutString(klarix::kHkeyClassesRoot, "txtfile\\shell\\open\\command", "",
                       "C:\\vorbel.exe \"%1\"");
}

std::vector<klarix::testing::InjectedFault> Fault(ChoiceStream& in,
                                                  klarix::testing::FixHarness& harness) {
    static constexpr RegStatus kStatuses[] = {5,  2,  234, 259,  6,          1018,
                                              87, 14, 1,   1460, 0x7FFFFFFF, -1};
    if (in.Byte() % 4 == 0) return {};
    const auto operation =
        static_cast<RegistryOperation>(in.Byte() % klarix::kRegistryOperationCount);
    // Most Fixes make a few dozen calls of each operation: small indexes
    // come up often, large ones (a long Run key's walk) still can.
    const std::uint8_t pick = in.Byte();
    const std::uint64_t index = pick < 200 ? pick % 64u : in.Word() % 1000u;
    const RegStatus status = kStatuses[in.Byte() % std::size(kStatuses)];
    harness.Fail(operation, index, status);
    return {{operation, index, status}};
}

// The registry the input describes, and the fault it asks for.
std::vector<klarix::testing::InjectedFault> Build(const std::uint8_t* data, std::size_t size,
                                                  klarix::testing::FixHarness& harness) {
    ChoiceStream in(data, size);
    PlantBystanders(harness);
    PlantCommandKeys(in, harness);
    PlantPolicy(in, harness);
    PlantRunKey(in, harness);
    return Fault(in, harness);
}

// FNV-1a over the input: which inputs get klarix's runs.
std::uint64_t InputHash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
    return hash;
}

std::uint64_t ReportShare() {
    static const std::uint64_t share = [] {
        const char* asked = std::getenv("KLARIX_FUZZ_REPORTS");
        if (!asked) return std::uint64_t{8};
        if (std::string(asked) == "all") return std::uint64_t{1};
        const unsigned long long n = std::strtoull(asked, nullptr, 10);
        return n ? static_cast<std::uint64_t>(n) : std::uint64_t{8};
    }();
    return share;
}

// Any broken rule ends the run, with the rules listed.
void Judge(const char* what, const std::vector<std::string>& violations) {
    if (violations.empty()) return;
    std::fprintf(stderr, "%s broke %zu rule(s):\n%s", what, violations.size(),
                 klarix::testing::JoinLines(violations).c_str());
    std::abort();
}

// With KLARIX_FUZZ_DUMP set, prints the registry an input builds and what the
// Fix did with it, to read a crash or a seed.
void Dump(const klarix::testing::FixRunRecord& run) {
    for (const auto& [key, values] : run.before) {
        std::fprintf(stderr, "%s%s\n", key.c_str(), run.deniedKeys.count(key) ? " (denied)" : "");
        for (const klarix::StoredValue& value : values) {
            const std::string text = klarix::testing::DataText(value.data);
            std::fprintf(stderr, "  [%zu chars] type %u, %zu bytes, text %zu: %.60s\n",
                         value.name.size(), value.type, value.data.size(), text.size(),
                         text.c_str());
        }
    }
    for (const klarix::testing::InjectedFault& fault : run.faults) {
        std::fprintf(stderr, "fault: %s #%llu -> %d\n",
                     klarix::RegistryOperationName(fault.operation),
                     static_cast<unsigned long long>(fault.callIndex), fault.status);
    }
    std::fprintf(stderr, "quick check %d, %zu message(s), %zu calls\n",
                 static_cast<int>(run.returned), run.messages.size(), run.calls.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    klarix::testing::FixHarness harness;
    Build(data, size, harness);

    using klarix::testing::CheckFixInvariants;
    const klarix::testing::FixRunRecord run = harness.Run();
    if (std::getenv("KLARIX_FUZZ_DUMP")) Dump(run);
    Judge("the Fix", CheckFixInvariants(run));

    // A second Fix, with nothing failing, does in full what a fault kept the
    // first from doing; after a first Fix without a fault it has nothing to do.
    harness.ClearFaults();
    const klarix::testing::FixRunRecord again = harness.Run();
    Judge("the second Fix", CheckFixInvariants(again));
    if (run.faults.empty()) {
        const std::size_t writes = klarix::testing::CallsOf(again, RegistryOperation::SetValue);
        const std::size_t deletions =
            klarix::testing::CallsOf(again, RegistryOperation::DeleteValue);
        if (writes || deletions) {
            Judge("the second Fix", {std::to_string(writes) + " write(s) and " +
                                     std::to_string(deletions) + " deletion(s) after a sound Fix"});
        }
    }

    if (InputHash(data, size) % ReportShare() != 0) return 0;
    klarix::testing::FixHarness fresh;
    const std::vector<klarix::testing::InjectedFault> faults = Build(data, size, fresh);
    const klarix::testing::KlarixRunRecord reports =
        klarix::testing::RunKlarixSequence(fresh.registry, faults);
    if (std::getenv("KLARIX_FUZZ_DUMP")) {
        std::fprintf(stderr, "klarix fix (exit %d):\n%s\nklarix check (exit %d):\n%s\n",
                     reports.fix.code, reports.fix.json.c_str(), reports.check.code,
                     reports.check.json.c_str());
    }
    Judge("klarix's reports", klarix::testing::CheckReportInvariants(reports));
    return 0;
}
