/*
 * Checks a hive image held in memory and stops at the first thing that does not fit, leaving a
 * phrase about it for the caller. The base block gives the extent of the bins, and a pass over the
 * bins marks in a flag table where cells start and which are allocated. A walk from the root key
 * then judges stored cell offsets against that table and marks the cells it reaches. Uses of
 * security records are counted on the way and compared with the records' own counts last. The
 * stages must run in this order, as the later ones build on what the earlier ones left.
 */
#include "hive_structure.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "little_endian.h"
#include "regf_layout.h"

namespace klarix::hive {

namespace {

// Four flags for each 8-byte slot of the hive bins, side by side, so that
// judging a pointer touches one byte.
class SlotFlags {
public:
    // The pass over the bins sets kStart and kAllocated; the walk adds kReached and, for a
    // security record, kSecurity.
    enum : std::uint8_t { kStart = 1, kAllocated = 2, kReached = 4, kSecurity = 8 };
    explicit SlotFlags(std::uint64_t slots) : nibbles_((slots + 1) / 2, 0) {}
    std::uint8_t Get(std::uint64_t slot) const {
        // Even slots use the low half of a byte, odd slots the high half: slot 5 is in byte 2,
        // shifted by 4.
        return static_cast<std::uint8_t>((nibbles_[slot / 2] >> (4 * (slot % 2))) & 0xF);
    }
    // Flags are OR-ed in and cannot be cleared, so marking a cell as reached keeps what the bins
    // pass recorded. The slot's range is the caller's to check.
    void Set(std::uint64_t slot, std::uint8_t flags) {
        nibbles_[slot / 2] =
            static_cast<std::uint8_t>(nibbles_[slot / 2] | flags << (4 * (slot % 2)));
    }

private:
    std::vector<std::uint8_t> nibbles_;
};

std::string Hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

struct Cell {
    std::uint64_t at = 0;    // file offset of the size field
    std::uint32_t size = 0;  // bytes, header included
    // Bins refuses cells under 8 bytes, so a cell that came through Reach has at least 4 bytes of
    // data and the subtraction cannot wrap.
    std::uint32_t Room() const { return size - 4; }
};

class StructureCheck {
public:
    StructureCheck(const std::uint8_t* bytes, std::uint64_t size) : bytes_(bytes), size_(size) {}

    bool Run(std::string* finding) {
        // The chain stops at the first stage that fails, so no stage reads by offsets an earlier
        // one refused. *finding is written on failure alone.
        return BaseBlock() && Bins() && Tree() && SecurityCounts() ? true
                                                                   : (*finding = finding_, false);
    }

private:
    // The cell's data, after its size field.
    const std::uint8_t* DataOf(const Cell& cell) const { return bytes_ + cell.at + 4; }

    // Keeps the first finding and returns false, so that a check can report and give up in one
    // return statement.
    bool Fail(const std::string& what) {
        if (finding_.empty()) finding_ = what;
        return false;
    }

    bool BaseBlock() {
        // The size is tested first: the fields read below then lie inside the buffer, and size_ -
        // kFirstBin cannot wrap.
        if (size_ < kFirstBin || std::memcmp(bytes_, "regf", 4) != 0)
            return Fail("the base block is not a hive's");
        if (LittleEndian32(bytes_ + kBaseChecksum) != BaseBlockChecksum(bytes_))
            return Fail("the base block's checksum is wrong");
        minor_ = LittleEndian32(bytes_ + kBaseMinorVersion);
        const std::uint64_t bins = LittleEndian32(bytes_ + kBaseBinsSize);
        if (bins == 0 || bins % kBinGranularity != 0 || bins > size_ - kFirstBin)
            return Fail("the base block counts more hive bins than the file holds");
        binsEnd_ = kFirstBin + bins;
        // Cells are aligned to 8 bytes, so one slot per 8 bytes covers any start: 4096 bytes of
        // bins take 512 slots, or 256 bytes of flags.
        slots_ = SlotFlags(bins / 8);
        return true;
    }

    // The bins follow one another without a gap up to the end the base
    // block gives, and the cells of each bin fill it exactly.
    bool Bins() {
        for (std::uint64_t at = kFirstBin; at < binsEnd_;) {
            const std::uint8_t* bin = bytes_ + at;
            if (binsEnd_ - at < kBinHeader || std::memcmp(bin, "hbin", 4) != 0)
                return Fail("no hive bin where one must start (at " + Hex(at) + ")");
            const std::uint64_t binSize = LittleEndian32(bin + kBinSize);
            // A bin records its own offset from the first bin: after a first bin of 0x1000 bytes,
            // the second must say 0x1000. The least size also keeps a zero from stalling the loop.
            if (LittleEndian32(bin + kBinOffset) != at - kFirstBin || binSize < kBinGranularity ||
                binSize % kBinGranularity != 0 || binSize > binsEnd_ - at)
                return Fail("a hive bin's header does not fit the bins around it (at " + Hex(at) +
                            ")");
            for (std::uint64_t pos = at + kBinHeader; pos < at + binSize;) {
                const auto raw = static_cast<std::int32_t>(LittleEndian32(bytes_ + pos));
                // A negative size field marks an allocated cell, a positive one a free cell.
                // Widening before the negation keeps the lowest 32-bit value from overflowing.
                const std::uint64_t bytes =
                    raw < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(raw))
                            : static_cast<std::uint64_t>(raw);
                // A size of 0 fails here too; otherwise pos would never advance.
                if (bytes < 8 || bytes % 8 != 0 || bytes > at + binSize - pos)
                    return Fail("the cells of a hive bin overlap or do not fill it (cell " +
                                Hex(pos - kFirstBin) + ")");
                slots_.Set((pos - kFirstBin) / 8,
                           raw < 0 ? SlotFlags::kStart | SlotFlags::kAllocated : SlotFlags::kStart);
                pos += bytes;
            }
            at += binSize;
        }
        return true;
    }

    // What a pointer is for, said only when it is found wanting: the kind
    // of cell and the key (or value) it belongs to.
    struct Use {
        const char* what;
        const char* owner;  // "key" or "value"
        std::uint32_t ownerCell;
    };
    // Gives both ends of the pointer, for example: the value list of the key at cell 0x20 (cell
    // 0x1a8).
    std::string Describe(const Use& use, std::uint32_t stored) const {
        return std::string(use.what) + " of the " + use.owner + " at cell " + Hex(use.ownerCell) +
               " (cell " + Hex(stored) + ")";
    }

    // The cell a pointer field names, for the one use `use` describes.
    bool Reach(std::uint32_t stored, const Use& use, std::uint64_t least, Cell* cell) {
        // This must come before the slot lookup, which does no range check of its own. Stored
        // offsets count from the first bin, not from the start of the file.
        if (stored == kNoCell || stored % 8 != 0 || stored >= binsEnd_ - kFirstBin)
            return Fail(Describe(use, stored) + " lies outside the hive bins");
        const std::uint64_t slot = stored / 8;
        const std::uint8_t flags = slots_.Get(slot);
        if (!(flags & SlotFlags::kStart))
            return Fail(Describe(use, stored) + " does not start a cell");
        if (!(flags & SlotFlags::kAllocated))
            return Fail(Describe(use, stored) + " is a free cell still in use");
        // Besides shared cells this catches loops: a key listed below itself is reached a second
        // time and ends the walk.
        if (flags & SlotFlags::kReached) return Fail(Describe(use, stored) + " is used twice");
        slots_.Set(slot, SlotFlags::kReached);
        const std::uint64_t at = kFirstBin + stored;
        // kAllocated stands for a negative size field, so negating it gives the size: -32 makes a
        // cell of 32 bytes with room for 28.
        const auto raw = static_cast<std::int32_t>(LittleEndian32(bytes_ + at));
        *cell = Cell{at, static_cast<std::uint32_t>(-static_cast<std::int64_t>(raw))};
        if (cell->Room() < least)
            return Fail(Describe(use, stored) + " is too small for what it holds");
        return true;
    }

    bool Signed(const Cell& cell, const char* sig, const Use& use) {
        const std::uint8_t* data = DataOf(cell);
        if (data[0] != static_cast<std::uint8_t>(sig[0]) ||
            data[1] != static_cast<std::uint8_t>(sig[1]))
            return Fail(Describe(use, static_cast<std::uint32_t>(cell.at - kFirstBin)) +
                        " is not a " + sig + " record");
        return true;
    }

    bool Tree() {
        const std::uint32_t root = LittleEndian32(bytes_ + kBaseRootCell);
        // The root has no parent, so a finding about its cell names the root itself as the owner.
        pending_.push_back({root, root});
        while (!pending_.empty()) {
            // The pair is copied before the pop, as Key pushes the subkeys onto the same vector.
            // An explicit stack keeps deeply nested keys from using up the call stack.
            const auto [key, parent] = pending_.back();
            pending_.pop_back();
            if (!Key(key, parent)) return false;
        }
        return true;
    }

    bool Key(std::uint32_t stored, std::uint32_t parent) {
        const Use self{"a subkey", "key", parent};
        Cell nk;
        if (!Reach(stored, self, kNkFixed, &nk) || !Signed(nk, "nk", self)) return false;
        const std::uint8_t* d = DataOf(nk);
        if (kNkFixed + LittleEndian16(d + kNkNameLength) > nk.Room())
            return Fail("the name of the key at cell " + Hex(stored) + " runs past its cell");
        // This only queues the subkeys; Tree checks them later.
        if (!Subkeys(LittleEndian32(d + kNkSubkeyCount), LittleEndian32(d + kNkSubkeyList), stored))
            return false;
        if (!Values(LittleEndian32(d + kNkValueCount), LittleEndian32(d + kNkValueList), stored))
            return false;
        const std::uint32_t security = LittleEndian32(d + kNkSecurity);
        if (security != kNoCell && !Security(security, stored)) return false;
        const std::uint16_t classLength = LittleEndian16(d + kNkClassLength);
        const std::uint32_t className = LittleEndian32(d + kNkClass);
        Cell cls;
        // Without a length the class name's offset is not looked at, whatever it holds.
        return !classLength || className == kNoCell ||
               Reach(className, Use{"the class name", "key", stored}, classLength, &cls);
    }

    // A subkey list: lf and lh hold 8 bytes an entry, li 4; ri lists such lists.
    bool Subkeys(std::uint32_t count, std::uint32_t list, std::uint32_t key) {
        if (count == 0) return true;
        const Use use{"the subkey list", "key", key};
        Cell top;
        if (!Reach(list, use, 4, &top)) return false;
        std::uint64_t found = 0;
        // Only one level of ri is followed: an ri inside an ri goes to Leaf, which refuses it.
        if (DataOf(top)[0] == 'r' && DataOf(top)[1] == 'i') {
            const std::uint16_t n = LittleEndian16(DataOf(top) + 2);
            if (4 + 4ull * n > top.Room())
                return Fail(Describe(use, list) + " counts more lists than it holds");
            for (std::uint16_t i = 0; i < n; ++i) {
                Cell leaf;
                if (!Reach(LittleEndian32(DataOf(top) + 4 + 4 * std::size_t{i}), use, 4, &leaf) ||
                    !Leaf(leaf, use, key, &found))
                    return false;
            }
        } else if (!Leaf(top, use, key, &found)) {
            return false;
        }
        // The total runs over all leaves: an ri with leaves of 500 and 20 entries needs a key that
        // counts 520.
        if (found != count)
            return Fail(Describe(use, list) + " holds " + std::to_string(found) +
                        " keys where the key counts " + std::to_string(count));
        return true;
    }

    bool Leaf(const Cell& leaf, const Use& use, std::uint32_t key, std::uint64_t* found) {
        const char a = static_cast<char>(DataOf(leaf)[0]), b = static_cast<char>(DataOf(leaf)[1]);
        std::uint64_t step = 0;
        if (a == 'l' && (b == 'f' || b == 'h')) step = 8;
        if (a == 'l' && b == 'i') step = 4;
        const auto stored = static_cast<std::uint32_t>(leaf.at - kFirstBin);
        if (!step) return Fail(Describe(use, stored) + " is not a subkey list");
        const std::uint16_t n = LittleEndian16(DataOf(leaf) + 2);
        // An lf list of 10 entries needs 4 + 8 * 10 = 84 bytes, an li list 44.
        if (4 + step * n > leaf.Room())
            return Fail(Describe(use, stored) + " counts more keys than it holds");
        // The offset is the first 4 bytes of an entry in each of these forms. It is queued
        // unchecked, and Reach judges it when Key takes it up.
        for (std::uint16_t i = 0; i < n; ++i)
            pending_.push_back({LittleEndian32(DataOf(leaf) + 4 + step * i), key});
        *found += n;
        return true;
    }

    bool Values(std::uint32_t count, std::uint32_t list, std::uint32_t key) {
        if (count == 0) return true;
        const Use use{"the value list", "key", key};
        Cell cell;
        // An entry takes 4 bytes, so 4096 bytes of bins could never list more than 1024 values.
        if (count > (binsEnd_ - kFirstBin) / 4)
            return Fail(Describe(use, list) + " counts more values than the hive could hold");
        if (!Reach(list, use, 4ull * count, &cell)) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!Value(LittleEndian32(DataOf(cell) + 4 * std::size_t{i}), key)) return false;
        }
        return true;
    }

    bool Value(std::uint32_t stored, std::uint32_t key) {
        const Use self{"a value", "key", key};
        Cell vk;
        if (!Reach(stored, self, kVkName, &vk) || !Signed(vk, "vk", self)) return false;
        if (kVkName + LittleEndian16(DataOf(vk) + kVkNameLength) > vk.Room())
            return Fail("the name of the value at cell " + Hex(stored) + " runs past its cell");
        const std::uint32_t size = LittleEndian32(DataOf(vk) + kVkDataSize);
        const std::uint32_t data = LittleEndian32(DataOf(vk) + kVkData);
        // Resident data sits in the record's own data field, which has 4 bytes, so there is no
        // cell to reach.
        if (size & kResidentData) {
            if ((size & ~kResidentData) > 4)
                return Fail("the data size of the value at cell " + Hex(stored) + " is impossible");
            return true;
        }
        if (size == 0) return true;
        const Use ofData{"the data", "value", stored};
        Cell cell;
        // No least size yet: how much the cell must hold depends on whether it is a db record,
        // which its first bytes tell.
        if (!Reach(data, ofData, 0, &cell)) return false;
        // Big data: a db record, its list, and enough segments for the size.
        // Without its signature the data is one cell, as hivex writes it
        // and reads it back.
        const bool big = minor_ >= kFirstMinorWithBigData && size > kLargestPlainCell &&
                         cell.Room() >= kDbFixed && DataOf(cell)[0] == 'd' &&
                         DataOf(cell)[1] == 'b';
        if (!big) {
            if (cell.Room() < size)
                return Fail(Describe(ofData, data) + " is too small for what it holds");
            return true;
        }
        const std::uint16_t segments = LittleEndian16(DataOf(cell) + kDbCount);
        // With 16,344 bytes a segment, 40,000 bytes need 3 segments, as 2 hold only 32,688.
        if (static_cast<std::uint64_t>(segments) * kLargestPlainCell < size)
            return Fail(Describe(ofData, data) + " has too few segments for its size");
        Cell list;
        if (!Reach(LittleEndian32(DataOf(cell) + kDbList), Use{"the segment list", "value", stored},
                   4ull * segments, &list))
            return false;
        std::uint64_t left = size;
        for (std::uint16_t i = 0; i < segments; ++i) {
            // For 40,000 bytes the parts are 16,344, 16,344 and 7,312. A segment beyond the size
            // has a part of 0 but must still be an allocated cell of its own.
            const std::uint64_t part = left < kLargestPlainCell ? left : kLargestPlainCell;
            Cell segment;
            if (!Reach(LittleEndian32(DataOf(list) + 4 * std::size_t{i}),
                       Use{"a data segment", "value", stored}, part, &segment))
                return false;
            left -= part;
        }
        return true;
    }

    // Security records are shared by the keys they describe: reached any
    // number of times, but never as anything else.
    bool Security(std::uint32_t stored, std::uint32_t key) {
        const Use use{"the security record", "key", key};
        // A record already accepted skips Reach, which would call it used twice. The range is
        // tested here because Reach has not yet seen this offset.
        if (stored % 8 == 0 && stored < binsEnd_ - kFirstBin &&
            (slots_.Get(stored / 8) & SlotFlags::kSecurity)) {
            ++references_[stored];
            return true;
        }
        Cell sk;
        if (!Reach(stored, use, kSkFixed, &sk) || !Signed(sk, "sk", use)) return false;
        // Set only once the signature has passed. A cell reached earlier as something else lacks
        // this flag and fails in Reach.
        slots_.Set(stored / 8, SlotFlags::kSecurity);
        references_[stored] = 1;
        return true;
    }

    bool SecurityCounts() {
        for (const auto& [stored, uses] : references_) {
            const std::uint32_t counted =
                LittleEndian32(bytes_ + kFirstBin + stored + 4 + kSkReferences);
            // A count above the uses found is accepted: 3 keys pass with a count of 5 but fail
            // with 2.
            if (uses > counted)
                return Fail("the security record at cell " + Hex(stored) + " is used by " +
                            std::to_string(uses) + " keys but counts " + std::to_string(counted));
        }
        return true;
    }

    const std::uint8_t* bytes_;
    std::uint64_t size_;
    unsigned minor_ = 0;
    // File offset just past the last bin; bytes of the file behind it are not checked.
    std::uint64_t binsEnd_ = 0;
    SlotFlags slots_{0};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending_;  // key, its parent
    // Cell offset of each security record, and how many keys the walk found using it.
    std::unordered_map<std::uint32_t, std::uint64_t> references_;
    std::string finding_;
};

}  // namespace

bool CheckHiveStructure(const std::uint8_t* bytes, std::uint64_t size, std::string* finding) {
    // Flags and counts build up during a run, so each check needs a fresh object.
    StructureCheck check(bytes, size);
    return check.Run(finding);
}

}  // namespace klarix::hive
