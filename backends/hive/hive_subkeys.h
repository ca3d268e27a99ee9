// The subkeys of each key looked in, by folded name, read once: the
// machine's Classes key has thousands, and every row of the repair looks in it.
#pragma once

#include <hivex.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace klarix::hive {

class SubkeyIndex {
public:
    // The child of `node` with this name, 0 if there is none; false if hivex
    // cannot read the node's subkey list.
    bool Find(hive_h* h, hive_node_h node, std::u16string_view name, hive_node_h* found);

    // Everything learnt through a handle that is about to be closed.
    void ForgetHandle(hive_h* h);

private:
    std::map<std::pair<hive_h*, hive_node_h>, std::unordered_map<std::u16string, hive_node_h>>
        index_;
};

}  // namespace klarix::hive
