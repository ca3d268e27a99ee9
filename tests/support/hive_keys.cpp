/*
 * Adds keys and registry links to an existing hive file through a writable hivex handle. AddKey
 * and MakeLink change what hivex holds in memory, and Commit writes that to the file and
 * afterwards patches the link flags in place. HiveBuilder owns the handle, and the two free
 * functions each wrap one builder: AddHiveKeys throws on failure, MakeHiveLink returns false.
 */
#include "hive_keys.h"

#include <fcntl.h>
#include <hivex.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "code_page_1252.h"
#include "key_path.h"
#include "registry_access.h"

namespace klarix::testing {

HiveBuilder::HiveBuilder(const std::string& hivePath)
    : path_(hivePath), h_(hivex_open(hivePath.c_str(), HIVEX_OPEN_WRITE)) {
    if (!h_) throw std::runtime_error(hivePath + ": hivex cannot open it for writing");
}

HiveBuilder::~HiveBuilder() {
    hivex_close(h_);
}

// Descends one component at a time, creating what is missing. Keys already there are reused, so
// repeated paths and parents listed after their children do no harm.
bool HiveBuilder::AddKey(std::string_view path) {
    hive_node_h node = hivex_root(h_);
    for (const std::string_view part : KeyPathComponents(path)) {
        // Names as the 8-bit functions would have made them.
        const std::string utf8 = hive::Utf8FromWide(hive::WideFrom1252(part));
        // hivex returns 0 both for a missing child and for a failure, and sets errno only for the
        // latter. Without clearing it first, an old error would make a missing key look like a
        // failure.
        errno = 0;
        hive_node_h child = hivex_node_get_child(h_, node, utf8.c_str());
        if (!child && errno != 0) return false;
        if (!child) child = hivex_node_add_child(h_, node, utf8.c_str());
        if (!child) return false;
        node = child;
    }
    return node != 0;
}

bool HiveBuilder::MakeLink(std::string_view path, std::string_view target) {
    hive_node_h node = hivex_root(h_);
    for (const std::string_view part : KeyPathComponents(path)) {
        // Once a component is missing, node stays 0 through the remaining parts, and the test
        // after the loop reports it.
        node = node ? hivex_node_get_child(h_, node, std::string(part).c_str()) : 0;
    }
    if (!node) return false;
    std::string utf16;  // the target as Windows stores it: UTF-16LE, no terminator
    // Each character is widened with a zero byte, which is right for ASCII targets: "AB" becomes
    // 41 00 42 00, a length of 4.
    for (const char c : target) {
        utf16 += c;
        utf16 += '\0';
    }
    hive_set_value value{};
    value.key = const_cast<char*>(kSymbolicLinkValueName);
    value.t = static_cast<hive_type>(kRegLink);
    value.len = utf16.size();
    value.value = utf16.data();
    if (hivex_node_set_value(h_, node, &value, 0) != 0) return false;
    links_.push_back(node);
    return true;
}

bool HiveBuilder::Commit() {
    // A null file name makes hivex write back to the file it opened. The flags must wait for this,
    // or the write would replace them.
    if (hivex_commit(h_, nullptr, 0) != 0) return false;
    if (links_.empty()) return true;
    // The key record's flags follow its size and signature; hivex's node
    // handle is the record's file offset and survives the commit.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (const std::size_t node : links_) {
        unsigned char flags[2] = {};
        // Four bytes of size and two of signature precede the flags, so a record at 0x1020 has
        // them at 0x1026.
        const auto at = static_cast<off_t>(node + 6);
        ok = ok && ::pread(fd, flags, 2, at) == 2;
        // The flags are little-endian, so 0x10 belongs in the first byte. Reading both bytes
        // beforehand preserves the other bits.
        flags[0] |= 0x10;
        ok = ok && ::pwrite(fd, flags, 2, at) == 2;
    }
    ::close(fd);
    links_.clear();
    return ok;
}

void AddHiveKeys(const std::string& hivePath, const std::vector<std::string>& paths) {
    HiveBuilder builder(hivePath);
    for (const std::string& path : paths) {
        // Throwing destroys the builder before Commit, so none of the keys added so far reach the
        // file.
        if (!builder.AddKey(path)) {
            std::string what = hivePath;
            what += ": cannot add ";
            what += path;
            throw std::runtime_error(what);
        }
    }
    if (!builder.Commit()) throw std::runtime_error(hivePath + ": cannot write the keys added");
}

bool MakeHiveLink(const std::string& hivePath, std::string_view path, std::string_view target) {
    try {
        HiveBuilder builder(hivePath);
        return builder.MakeLink(path, target) && builder.Commit();
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace klarix::testing
