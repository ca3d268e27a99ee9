#include "hive_key_path.h"

#include <unistd.h>

#include "code_page_1252.h"
#include "hive_file.h"
#include "hive_subkeys.h"
#include "key_path.h"

namespace klarix::hive {

namespace {

// The key record's flags lie 2 bytes past its signature, which follows the
// cell's size; a registry link is a key with this flag (and its target in a
// SymbolicLinkValue value). hivex's node handle is the cell's offset in the
// image it reads.
constexpr std::uint64_t kNkFlagsOffset = 4 + 2;
constexpr std::uint16_t kKeySymbolicLink = 0x0010;

// False if the key record cannot be read.
bool IsLinkKey(const HiveFile& hive, hive_node_h node, bool* link) {
    unsigned char bytes[2] = {};
    const auto at = static_cast<off_t>(node + kNkFlagsOffset);
    if (::pread(hive.ImageDescriptor(), bytes, sizeof bytes, at) !=
        static_cast<ssize_t>(sizeof bytes))
        return false;
    *link = ((bytes[0] | (bytes[1] << 8)) & kKeySymbolicLink) != 0;
    return true;
}

}  // namespace

std::vector<std::u16string> Components(std::string_view path) {
    std::vector<std::u16string> parts;
    for (const std::string_view part : KeyPathComponents(path)) parts.push_back(WideFrom1252(part));
    return parts;
}

bool IsUserClasses(const std::vector<std::u16string>& base,
                   const std::vector<std::u16string>& parts) {
    const std::size_t total = base.size() + parts.size();
    if (total < 2) return false;
    auto at = [&](std::size_t i) -> const std::u16string& {
        return i < base.size() ? base[i] : parts[i - base.size()];
    };
    return SameNameIgnoringCase(at(0), u"Software") && SameNameIgnoringCase(at(1), u"Classes");
}

RegStatus Descend(SubkeyIndex& children, const HiveFile& hive, hive_node_h node,
                  const std::vector<std::u16string>& path, std::size_t first, hive_node_h* out) {
    hive_h* h = hive.Handle();
    for (std::size_t i = first; i < path.size(); ++i) {
        hive_node_h child = 0;
        if (!children.Find(h, node, path[i], &child)) return kErrorBadDb;
        if (!child) return kErrorFileNotFound;
        bool link = false;
        if (!IsLinkKey(hive, child, &link)) return kErrorBadDb;
        if (link) return kErrorStoppedOnSymlink;
        node = child;
    }
    *out = node;
    return kErrorSuccess;
}

}  // namespace klarix::hive
