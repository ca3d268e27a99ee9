// The structure of a whole hive, checked on its bytes alone (independently
// of hivex and of the cell editor), before anything is changed and again on
// an edited image before it is written:
//   - the base block's checksum is right and its count of bin bytes fits;
//   - the bins tile the hive data, and the cells tile each bin;
//   - every cell reached from the root key (keys, subkey lists, value lists,
//     value records, data cells, big-data records, their segment lists and
//     segments, class names) is allocated, starts a cell found by the walk,
//     is large enough for what it holds, and is reached exactly once;
//   - security cells, shared by design, are referenced no more often than
//     their reference counts say;
//   - every count agrees with the list it counts.
// One walk over the bins and one over the tree: linear in the hive's size.
#pragma once

#include <cstdint>
#include <string>

namespace klarix::hive {

// True if the hive is sound; otherwise false with the first finding, one
// phrase such as "a value list is used by two keys (cell 0x1a20)".
bool CheckHiveStructure(const std::uint8_t* bytes, std::uint64_t size, std::string* finding);

}  // namespace klarix::hive
