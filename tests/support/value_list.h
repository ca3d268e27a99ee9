// The values of one in-memory key: kept in the order they were created, found
// by name without regard to letter case, and addressed by index as the
// enumeration addresses them, where deleting a value moves the ones behind it
// down by one. Every operation is logarithmic or better, so that a walk over
// a key of 100,000 values that deletes as it goes stays linear overall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace klarix {

struct StoredValue {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const StoredValue& other) const = default;
};

class ValueList {
public:
    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }

    StoredValue* Find(std::string_view name);
    const StoredValue* Find(std::string_view name) const;
    // The value at this enumeration index; index must be below size().
    const StoredValue& At(std::size_t index) const;
    // Replaces the value of the same name in place, or adds it at the end.
    void Put(StoredValue value);
    bool Erase(std::string_view name);
    std::vector<StoredValue> List() const;

private:
    void Rebuild(std::size_t capacity);
    void Add(std::size_t slot, int delta);

    std::vector<StoredValue> slots_;
    std::vector<bool> alive_;
    std::vector<int> tree_;                                // Fenwick tree over alive_, 1-based
    std::unordered_map<std::string, std::size_t> byName_;  // folded name -> slot
    std::size_t live_ = 0;
};

}  // namespace klarix
