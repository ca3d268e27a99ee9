/*
 * Stores values in slots in the order they were added, with a map from folded name to slot and a
 * tree of live counts that turns an index into a slot. Put and Erase must change map, flags, tree
 * and live count together. Erase leaves a dead slot behind, so the other slot numbers hold until
 * Rebuild compacts everything.
 */
#include "value_list.h"

#include "folded_name.h"

namespace klarix {

StoredValue* ValueList::Find(std::string_view name) {
    const auto it = byName_.find(FoldedName(name));
    return it == byName_.end() ? nullptr : &slots_[it->second];
}

const StoredValue* ValueList::Find(std::string_view name) const {
    const auto it = byName_.find(FoldedName(name));
    return it == byName_.end() ? nullptr : &slots_[it->second];
}

const StoredValue& ValueList::At(std::size_t index) const {
    // Descends the tree to the slot holding the (index+1)-th live value.
    std::size_t position = 0;
    // With four slots, slot 1 dead and index 1, remaining starts at 2. The step of 2 skips slots 0
    // and 1, which hold one live value, leaving position 2 and remaining 1, so slot 2 is returned.
    std::size_t remaining = index + 1;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
        const std::size_t next = position + step;
        if (next < tree_.size() && static_cast<std::size_t>(tree_[next]) < remaining) {
            position = next;
            remaining -= static_cast<std::size_t>(tree_[next]);
        }
    }
    return slots_[position];  // tree position p+1 is slot p
}

void ValueList::Put(StoredValue value) {
    std::string folded = FoldedName(value.name);
    if (const auto it = byName_.find(folded); it != byName_.end()) {
        // An existing value keeps the letter case of the name it was created with.
        StoredValue& existing = slots_[it->second];
        existing.type = value.type;
        existing.data = std::move(value.data);
        return;
    }
    // An empty tree_ also lands here, so the first Put sets room for 16 slots. This must precede
    // taking the slot number, since Rebuild renumbers slots.
    if (slots_.size() + 1 >= tree_.size()) {
        // Dead slots are dropped when there are many, otherwise room is doubled.
        Rebuild(live_ * 2 + 16);
    }
    const std::size_t slot = slots_.size();
    slots_.push_back(std::move(value));
    alive_.push_back(true);
    byName_.emplace(std::move(folded), slot);
    Add(slot, +1);
    ++live_;
}

bool ValueList::Erase(std::string_view name) {
    const auto it = byName_.find(FoldedName(name));
    if (it == byName_.end()) return false;
    const std::size_t slot = it->second;
    byName_.erase(it);
    alive_[slot] = false;
    // Frees the name and data now, while the slot itself stays until Rebuild.
    slots_[slot] = StoredValue{};
    Add(slot, -1);
    --live_;
    return true;
}

std::vector<StoredValue> ValueList::List() const {
    std::vector<StoredValue> list;
    list.reserve(live_);
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (alive_[slot]) list.push_back(slots_[slot]);
    }
    return list;
}

void ValueList::Rebuild(std::size_t capacity) {
    std::vector<StoredValue> slots;
    slots.reserve(capacity);
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (alive_[slot]) slots.push_back(std::move(slots_[slot]));
    }
    slots_ = std::move(slots);
    alive_.assign(slots_.size(), true);
    byName_.clear();
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        byName_.emplace(FoldedName(slots_[slot].name), slot);
    }
    tree_.assign(capacity + 1, 0);
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) Add(slot, +1);
}

void ValueList::Add(std::size_t slot, int delta) {
    // Adding the lowest set bit visits each node covering the slot: slot 4 updates 5, 6, 8, 16.
    for (std::size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

}  // namespace klarix
