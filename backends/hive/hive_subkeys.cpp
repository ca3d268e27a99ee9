/*
 * Looks up subkeys by name without regard to case, reading a key's whole child list at the first
 * lookup and answering later ones from memory.
 */
#include "hive_subkeys.h"

#include <cerrno>

#include "code_page_1252.h"
#include "hivex_names.h"

namespace klarix::hive {

namespace {

std::u16string Folded(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = FoldedCase(unit);
    return folded;
}

}  // namespace

bool SubkeyIndex::Find(hive_h* h, hive_node_h node, std::u16string_view name, hive_node_h* found) {
    *found = 0;
    auto it = index_.find({h, node});
    if (it == index_.end()) {
        errno = 0;
        HivexOwned<hive_node_h> children(hivex_node_children(h, node));
        // A failed read is not cached, so the next lookup tries again.
        if (!children) return false;
        std::unordered_map<std::u16string, hive_node_h> names;
        std::u16string childName;
        // The array ends with a 0. If two names fold alike, emplace keeps the first.
        for (const hive_node_h* child = children.get(); *child; ++child) {
            // A name hivex cannot decode cannot be reached by any 8-bit name.
            if (KeyName(h, *child, &childName)) names.emplace(Folded(childName), *child);
        }
        it = index_.emplace(std::make_pair(h, node), std::move(names)).first;
    }
    const auto child = it->second.find(Folded(name));
    if (child != it->second.end()) *found = child->second;
    return true;
}

void SubkeyIndex::ForgetHandle(hive_h* h) {
    // The map sorts by handle, then node, so a handle's entries lie together from node 0 on.
    auto it = index_.lower_bound({h, 0});
    while (it != index_.end() && it->first.first == h) it = index_.erase(it);
}

}  // namespace klarix::hive
