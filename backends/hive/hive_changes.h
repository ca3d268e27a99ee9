// The values of the keys read so far, by hive and key record, with the
// changes made to them in memory; and the making of those changes in a
// hive's cells when it is saved.
#pragma once

#include <hivex.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "hive_node_values.h"
#include "registry_access.h"

namespace klarix::hive {

class HiveFile;

class ChangeCache {
public:
    // The values of `node` of `hive`, read through hivex on first use; null,
    // with the status, if hivex cannot read them.
    NodeValues* Values(const HiveFile& hive, hive_node_h node, RegStatus* status);

    // True if a value of this key was changed since its hive was opened,
    // whether the change is still in memory or already made in the cells.
    bool Changed(const HiveFile* hive, std::size_t node) const;
    // True if this hive has changes not yet made in its cells.
    bool HasPending(const HiveFile& hive) const;
    // Drops the values read of this hive, but those changed.
    void Forget(const HiveFile& hive);
    // Makes every pending change of this hive in its cells, through its
    // editor, and drops the lists changed (their records are the old ones).
    // On failure the image may be half-edited and must not be committed.
    bool Apply(HiveFile& hive, std::string* error);

private:
    using Where = std::pair<const HiveFile*, std::size_t>;
    std::map<Where, std::unique_ptr<NodeValues>> values_;
    // The keys whose changes Apply has made.
    std::set<Where> applied_;
};

}  // namespace klarix::hive
