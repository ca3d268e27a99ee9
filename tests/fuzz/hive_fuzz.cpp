// Hostile hives: the bytes the fuzzer makes are one hive file, given to the
// offline repair as the SOFTWARE hive, a profile's NTUSER.DAT and its
// UsrClass.dat at once; the repair runs, the changed hive is written, and
// what was written is opened and checked again. Nothing may crash, leak or
// touch memory it does not own, whatever the file holds. A hive that was
// taken for repair (its structure passed the check) must be written as one
// that passes the structure check again; what was written is also read whole
// by libregf and by hivex beside the file it came from: a reader that read
// the original must read the result, and nothing may differ but values in
// the keys the repair writes.
//
// The base block's checksum and sequence numbers are put right before the
// hive is opened, or almost every mutation would be refused at the first
// check and the fuzzer would never reach the cells.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "command_key_repair.h"
#include "fix_command.h"
#include "hive_file.h"
#include "hive_registry.h"
#include "hive_save.h"
#include "hive_structure.h"
#include "independent_readers.h"
#include "repair_pass.h"
#include "silent_box.h"

namespace {

// A scratch file (in memory where /dev/shm is), reachable by a plain path:
// hives are opened without following links, so not through /proc/self/fd.
class MemoryFile {
public:
    MemoryFile() {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path_ = std::string(dir) + "/klarix-fuzz-XXXXXX";
        fd_ = mkstemp(path_.data());
    }
    ~MemoryFile() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    bool Fill(const std::uint8_t* data, std::size_t size) {
        if (fd_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return false;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t put = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (put <= 0) return false;
            done += static_cast<std::size_t>(put);
        }
        return true;
    }
    std::string Path() const { return path_; }
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[1 << 16];
        for (off_t at = 0;;) {
            const ssize_t got = pread(fd_, buffer, sizeof buffer, at);
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
            at += got;
        }
        return bytes;
    }
    int Descriptor() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

void FixChecksum(std::uint8_t* data, std::size_t size) {
    if (size < 0x200) return;
    // Equal sequence numbers too: a dirty hive without logs is refused (the
    // log replay has a target of its own).
    std::memcpy(data + 8, data + 4, 4);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 0x1FC; i += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, data + i, 4);
        sum ^= word;
    }
    std::memcpy(data + 0x1FC, &sum, 4);
}

// The repair reads only the values it looks for; this reads every value of a
// root, in whatever form it is stored.
void ReadEveryRootValue(klarix::RegistryAccess& registry, klarix::RegKey root) {
    static char name[32768];
    static std::uint8_t data[1 << 16];
    for (std::uint32_t index = 0; index < 4096; ++index) {
        std::uint32_t nameChars = sizeof name;
        std::uint32_t size = sizeof data;
        std::uint32_t type = 0;
        const klarix::RegStatus status =
            registry.EnumValue(root, index, name, &nameChars, &type, data, &size);
        if (status == klarix::kErrorNoMoreItems) break;
        if (status != klarix::kErrorSuccess) continue;
        size = sizeof data;
        registry.QueryValue(root, name, &type, data, &size);
    }
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The keys of the one file (in all three roles) whose values a repair may
// change, as paths below its root in lower case: the command keys as the
// classes hive holds them and as SOFTWARE does, both Run keys, the policy key.
const std::set<std::string>& KeysTheRepairWrites() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> all;
        const std::string software = "software\\";
        for (const klarix::CommandKeyRepair& row : klarix::kRepairTable) {
            std::string path = Lower(row.path);
            if (row.root == klarix::kHkeyClassesRoot) {
                all.insert(path);
                all.insert("classes\\" + path);
            } else if (path.compare(0, software.size(), software) == 0) {
                all.insert(path.substr(software.size()));
            }
        }
        for (const char* run : {klarix::kAutorunKeyPath, klarix::kOfflineWow64AutorunKeyPath}) {
            all.insert(Lower(run).substr(software.size()));
        }
        all.insert(Lower(klarix::kPolicyKeyPath));
        return all;
    }();
    return keys;
}

void Judge(const std::string& before, const std::string& after) {
    const klarix::testing::ReadBack readBack =
        klarix::testing::CompareIndependently(before, after);
    bool sound = readBack.faults.empty() && readBack.changedKeys.empty();
    for (const auto& [key, name] : readBack.changedValues) {
        if (key.empty() && name == "klarix-fuzz") continue;  // the fuzzer's own change
        if (!KeysTheRepairWrites().count(key)) sound = false;
    }
    if (sound) return;
    std::fprintf(stderr, "the written hive, read back by libregf and hivex:\n%s",
                 klarix::testing::Describe(readBack).c_str());
    std::abort();
}

// Writes into the fuzzer's memory file, which exists already, unflushed.
class CommitOnly : public klarix::hive::FileOps {
public:
    bool WriteHive(klarix::hive::HiveFile& hive, int out, const std::string&,
                   std::string* error) override {
        return hive.WriteImage(out, error);
    }
};

void Repair(const std::string& path, bool writable, MemoryFile* output) {
    using namespace klarix::hive;
    CommitOnly committer;
    std::string error;
    // One file in every role: a hive being repaired is locked, so it is
    // opened once.
    auto file = HiveFile::Open(path, writable, &error);
    if (!file) return;
    HiveFile* software = file.get();
    HiveFile* ntuser = file.get();
    HiveFile* usrclass = file.get();
    HiveRegistry registry({software, ntuser, usrclass});
    klarix::testing::SilentBox box;
    klarix::OnFix(registry, box);
    ReadEveryRootValue(registry, klarix::kHkeyCurrentUser);
    ReadEveryRootValue(registry, klarix::kHkeyClassesRoot);
    if (writable) {
        // A change beside every value of the root: each must be kept or the
        // change refused.
        const std::uint8_t text[] = {'x', 0};
        registry.SetValue(klarix::kHkeyCurrentUser, "klarix-fuzz", klarix::kRegSz, text, 2);
    }
    if (!writable || !output) return;
    for (HiveFile* hive : {file.get()}) {
        if (!registry.HasChanges(*hive)) continue;
        if (!output->Fill(nullptr, 0)) continue;
        // Written as the tool writes, then judged by the structure check and
        // by the independent readers.
        if (!ApplyAndWrite(registry, *hive, committer, output->Descriptor(), output->Path(), &error))
            continue;
        const std::vector<std::uint8_t> written = output->Bytes();
        std::string finding;
        if (!CheckHiveStructure(written.data(), written.size(), &finding)) {
            std::fprintf(stderr, "hive_fuzz: a written hive fails its check: %s\n", finding.c_str());
            std::abort();
        }
        Judge(path, output->Path());
        // What was written must stand up to the same treatment.
        Repair(output->Path(), false, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    static MemoryFile input, output;
    std::uint8_t* copy = new std::uint8_t[size ? size : 1];
    std::memcpy(copy, data, size);
    FixChecksum(copy, size);
    const bool filled = input.Fill(copy, size);
    delete[] copy;
    if (!filled) return 0;
    Repair(input.Path(), false, nullptr);
    Repair(input.Path(), true, &output);
    return 0;
}
