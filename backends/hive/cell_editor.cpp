/*
 * Edits the values of keys inside a registry hive held in memory, allocating and freeing the cells
 * they need. The constructor walks the bins once to learn where cells start and which are free,
 * and every allocation and release keeps that knowledge current. EditKey first checks a key and
 * its edits without writing, then replaces, adds, rewrites the value list, frees what was deleted
 * and stamps the key. Finish must follow the last edit, as it brings the base block up to date.
 * Offsets stored in the hive count from `kFirstBin`, while positions here count from the start of
 * the image, and a cell's content begins 4 bytes in, after its size.
 */
#include "cell_editor.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"
#include "regf_layout.h"

namespace klarix::hive {

namespace {

// A failed read counts as a wrong signature, so callers need only one test.
bool Signature(const HiveImage& image, std::uint64_t at, const char* sig) {
    char got[2];
    return image.Read(at, got, 2) && got[0] == sig[0] && got[1] == sig[1];
}

std::vector<std::uint8_t> PackedEntries(const std::uint32_t* from, std::size_t n) {
    std::vector<std::uint8_t> bytes(4 * n);
    for (std::size_t i = 0; i < n; ++i) PutLittleEndian32(bytes.data() + 4 * i, from[i]);
    return bytes;
}

}  // namespace

// What PlanEdits found out about a key, carried through the later steps of EditKey. The numbers in
// `entries`, `deleted` and `added` are offsets as the hive stores them, not positions in the
// image. AddValues fills `added`; the two longest sizes cover only the edits at hand and are
// compared with the key's own in Touch.
struct CellEditor::Plan {
    std::uint32_t count = 0;             // the key's value count
    Cell list;                           // its value list (when count > 0)
    std::vector<std::uint32_t> entries;  // the list as it is
    std::set<std::uint32_t> deleted;
    std::vector<std::uint32_t> added;  // new records, once made
    std::size_t longestName = 0, longestData = 0;
};

CellEditor::CellEditor(HiveImage& image, unsigned minorVersion, std::uint64_t now)
    : image_(image), minor_(minorVersion), now_(now) {
    std::uint32_t bins = 0;
    // The bin size in the base block is capped by the size of the image, so that no walk over the
    // bins leaves it.
    if (image_.U32(kBaseBinsSize, &bins))
        binsEnd_ = std::min<std::uint64_t>(kFirstBin + bins, image_.Size());
    Scan();
}

// --- Cells. ---

bool CellEditor::IsCellStart(std::uint64_t at) const {
    // Cells lie on 8-byte boundaries, so one flag per 8 bytes is enough: a cell 32 bytes past
    // `kFirstBin` has slot 4. A position beyond the flags is no cell.
    if (at < kFirstBin || at % 8 != 0) return false;
    const std::uint64_t slot = (at - kFirstBin) / 8;
    return slot < cellStarts_.size() && cellStarts_[slot];
}

// Grows the flags when a new bin is added at the end. `at` must not lie before `kFirstBin`, or the
// subtraction would wrap.
void CellEditor::MarkCellStart(std::uint64_t at, bool start) {
    const std::uint64_t slot = (at - kFirstBin) / 8;
    if (slot >= cellStarts_.size()) cellStarts_.resize(slot + 1, false);
    cellStarts_[slot] = start;
}

// Accepts only a position that the scan or a later allocation marked as a cell start, so a stored
// offset into the middle of a cell is refused. A cell in use has a negative size: 0xFFFFFFF0 is
// -16, a cell of 16 bytes with its size field.
bool CellEditor::Allocated(std::uint64_t at, Cell* cell) const {
    std::uint32_t raw = 0;
    if (!IsCellStart(at) || !image_.U32(at, &raw)) return false;
    const auto size = static_cast<std::int32_t>(raw);
    if (size >= 0) return false;  // a free cell
    // Widened before it is negated, since the smallest 32-bit number has no positive counterpart
    // in 32 bits.
    const std::uint64_t bytes = static_cast<std::uint64_t>(-static_cast<std::int64_t>(size));
    if (bytes < 8 || bytes % 8 != 0 || bytes > binsEnd_ - at) return false;
    *cell = Cell{at, static_cast<std::uint32_t>(bytes)};
    return true;
}

// Turns an offset stored in the hive into a checked cell; `kNoCell` stands for none and is
// refused.
bool CellEditor::Pointer(std::uint32_t stored, Cell* cell) const {
    return stored != kNoCell && Allocated(kFirstBin + stored, cell);
}

bool CellEditor::ValueList(std::uint64_t nk, std::uint32_t* count, Cell* list,
                           std::string* why) const {
    Cell key;
    std::uint32_t stored = 0;
    if (!Allocated(nk, &key) || key.size < 4 + kNkFixed || !Signature(image_, nk + 4, "nk") ||
        !image_.U32(nk + 4 + kNkValueCount, count) || !image_.U32(nk + 4 + kNkValueList, &stored)) {
        *why = "a key record is damaged";
        return false;
    }
    *list = Cell{};
    // A key without values has no list to check; `list` stays empty and its stored offset is not
    // looked at.
    if (*count == 0) return true;
    // The size field takes 4 bytes and each entry 4 more, so a 16-byte cell has room for 3
    // entries.
    if (!Pointer(stored, list) || (list->size - 4) / 4 < *count) {
        *why = "a key's value list is damaged";
        return false;
    }
    return true;
}

bool CellEditor::Entries(const Cell& list, std::uint32_t count,
                         std::vector<std::uint32_t>* out) const {
    // Computed in 64 bits: in 32 bits a count of 0x40000000 would come out as 0 bytes and pass.
    // The loop below reads the image directly and relies on this test.
    if (4ull * count > list.size - 4) return false;
    out->resize(count);
    const std::uint8_t* bytes = image_.Data() + list.at + 4;
    for (std::size_t i = 0; i < count; ++i) (*out)[i] = LittleEndian32(bytes + 4 * i);
    return true;
}

// Decides whether a key can be edited at all. A failure of the image or of the scan comes first
// and refuses every key, since the cell map can then not be relied on.
bool CellEditor::CheckKey(std::uint64_t nk, std::string* why) const {
    if (image_.Failed()) {
        *why = image_.Failure();
        return false;
    }
    if (!scanFailure_.empty()) {
        *why = scanFailure_;
        return false;
    }
    std::uint32_t count = 0;
    Cell list;
    std::vector<std::uint32_t> entries;
    if (!ValueList(nk, &count, &list, why)) return false;
    if (count && !Entries(list, count, &entries)) {
        *why = "a key's value list is damaged";
        return false;
    }
    // A value listed twice would be freed while still listed.
    std::sort(entries.begin(), entries.end());
    // After sorting, equal entries stand side by side.
    if (std::adjacent_find(entries.begin(), entries.end()) != entries.end()) {
        *why = "a key's value list names one value twice";
        return false;
    }
    return true;
}

// The name length is read from the record itself, so the cell must have room for the fixed part
// and for the name it claims.
bool CellEditor::CheckRecord(std::uint64_t vk, std::string* why) const {
    Cell value;
    std::uint16_t nameLength = 0;
    if (!Allocated(vk, &value) || value.size < 4 + kVkName || !Signature(image_, vk + 4, "vk") ||
        !image_.U16(vk + 4 + kVkNameLength, &nameLength) || 4 + kVkName + nameLength > value.size) {
        *why = "a value record is damaged";
        return false;
    }
    return true;
}

// Reads a value's data from whichever of three places holds it: the record's own offset field, a
// big-data record with its segments, or a single cell. PlanEdits also calls it just to learn
// whether the data cells are sound.
bool CellEditor::ReadData(std::uint64_t vk, std::vector<std::uint8_t>* out,
                          std::string* why) const {
    std::uint32_t size = 0, offset = 0;
    out->clear();
    if (!image_.U32(vk + 4 + kVkDataSize, &size) || !image_.U32(vk + 4 + kVkData, &offset)) {
        *why = "a value record is damaged";
        return false;
    }
    // The flag says that the offset field holds the data itself, which leaves room for 4 bytes at
    // most.
    if (size & kResidentData) {
        size &= ~kResidentData;
        if (size > 4) {
            *why = "a value's data is damaged";
            return false;
        }
        out->resize(size);
        return image_.Read(vk + 4 + kVkData, out->data(), size);
    }
    if (size == 0) return true;
    Cell cell;
    if (!Pointer(offset, &cell)) {
        *why = "a value's data cell is damaged";
        return false;
    }
    if (IsBigData(size, cell)) {
        Cell list;
        std::vector<Cell> segments;
        if (!Segments(cell, &list, &segments)) {
            *why = "a big-data record is damaged";
            return false;
        }
        out->reserve(size);
        for (const Cell& segment : segments) {
            if (out->size() >= size) break;
            // Every segment but the last gives a full share: 40,000 bytes are read as 16,344,
            // 16,344 and 7,312.
            const std::size_t part = std::min<std::size_t>(kLargestPlainCell, size - out->size());
            if (segment.size - 4 < part) {
                *why = "a big-data segment is damaged";
                return false;
            }
            const std::size_t at = out->size();
            out->resize(at + part);
            if (!image_.Read(segment.at + 4, out->data() + at, part)) return false;
        }
        // The segments ran out before the stated size was reached.
        if (out->size() != size) {
            *why = "a big-data record is short";
            return false;
        }
        return true;
    }
    if (cell.size - 4 < size) {
        *why = "a value's data cell is too small";
        return false;
    }
    out->resize(size);
    return image_.Read(cell.at + 4, out->data(), size);
}

// From format 1.4 on, data over 16,344 bytes is big data, when its cell is a
// db record; without the signature it is one cell, as hivex writes it.
bool CellEditor::IsBigData(std::uint32_t sizeField, const Cell& cell) const {
    return minor_ >= kFirstMinorWithBigData && sizeField > kLargestPlainCell &&
           Signature(image_, cell.at + 4, "db");
}

// Takes a big-data record apart into its list cell and segment cells, each one checked. FreeData
// needs the list as well as the segments, as it has to free both. The results count only if this
// returns true.
bool CellEditor::Segments(const Cell& db, Cell* list, std::vector<Cell>* segments) const {
    std::uint16_t count = 0;
    std::uint32_t listAt = 0;
    if (db.size < 4 + kDbFixed || !Signature(image_, db.at + 4, "db") ||
        !image_.U16(db.at + 4 + kDbCount, &count) || !image_.U32(db.at + 4 + kDbList, &listAt) ||
        !Pointer(listAt, list) || (list->size - 4) / 4 < count) {
        return false;
    }
    std::vector<std::uint32_t> entries;
    if (!Entries(*list, count, &entries)) return false;
    segments->clear();
    for (std::uint32_t entry : entries) {
        Cell segment;
        if (!Pointer(entry, &segment)) return false;
        segments->push_back(segment);
    }
    return true;
}

// --- Free space. ---

// One walk over the bins, from the image in memory: every cell start, and
// the free cells to reuse. Bins that do not walk cleanly leave the editor
// refusing every edit; the structure check names what is wrong with them.
void CellEditor::Scan() {
    // One flag for each 8 bytes of the bins, all unset until the walk reaches a cell.
    cellStarts_.assign(binsEnd_ > kFirstBin ? (binsEnd_ - kFirstBin) / 8 : 0, false);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> free;
    for (std::uint64_t at = kFirstBin; at < binsEnd_;) {
        std::uint32_t size = 0;
        if (binsEnd_ - at < kBinHeader || !Signature(image_, at, "hb") ||
            !image_.U32(at + kBinSize, &size) || size < kBinGranularity ||
            size % kBinGranularity != 0 || size > binsEnd_ - at) {
            scanFailure_ = "the hive's bins do not follow one another";
            return;
        }
        const std::uint8_t* bin = image_.Data() + at;
        for (std::uint64_t pos = kBinHeader; pos < size;) {
            const auto raw = static_cast<std::int32_t>(LittleEndian32(bin + pos));
            const std::uint64_t bytes =
                raw < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(raw))
                        : static_cast<std::uint64_t>(raw);
            // The cells must fill the bin exactly. Refusing sizes below 8 also keeps the walk
            // moving, since a size of 0 would stay on the same spot.
            if (bytes < 8 || bytes % 8 != 0 || bytes > size - pos) {
                scanFailure_ = "the cells of a hive bin do not fill it";
                return;
            }
            MarkCellStart(at + pos, true);
            if (raw > 0) free.emplace_back(at + pos, static_cast<std::uint32_t>(bytes));
            pos += bytes;
        }
        // Start and end of each bin, by which Free keeps a merge inside one bin.
        bins_.emplace(at, at + size);
        at += size;
    }
    // Entered only after the whole walk succeeded, so a hive that fails the scan offers no free
    // cells.
    for (const auto& [cellAt, bytes] : free) AddFree(cellAt, bytes);
}

// The same free cells are held twice, by position for merging neighbours and by size for finding a
// fit. Both must change together, here and in DropFree.
void CellEditor::AddFree(std::uint64_t at, std::uint32_t size) {
    freeAt_[at] = size;
    freeBySize_.emplace(size, at);
}

void CellEditor::DropFree(std::uint64_t at) {
    const auto it = freeAt_.find(at);
    if (it == freeAt_.end()) return;
    // The size is needed to find the entry in the other set, so this comes before the position is
    // erased.
    freeBySize_.erase({it->second, at});
    freeAt_.erase(it);
}

// Takes the smallest free cell that fits, else appends a new bin. The cell it gives is marked as
// in use and its content is zero, and it may be larger than asked for.
bool CellEditor::Allocate(std::size_t bytes, Cell* cell) {
    if (!scanFailure_.empty()) return false;
    // The size field is added before rounding: 10 bytes of content make 14, so a cell of 16.
    const std::uint32_t size = std::max<std::uint32_t>(8, Rounded8(bytes + 4));
    // The set is ordered by size, then position, so this is the tightest fit and, among equals,
    // the one nearest the front.
    const auto fit = freeBySize_.lower_bound({size, 0});
    if (fit != freeBySize_.end()) {
        // Copied out, because DropFree erases the element `fit` points to.
        const auto [have, at] = *fit;
        DropFree(at);
        std::uint32_t taken = have;
        // Sizes are multiples of 8, so what is left over is either nothing or enough for a free
        // cell of its own.
        if (have - size >= 8) {
            taken = size;
            if (!image_.PutU32(at + size, have - size)) return false;
            MarkCellStart(at + size, true);
            AddFree(at + size, have - size);
        }
        // Clears what an earlier owner left in the cell.
        std::vector<std::uint8_t> zeros(taken - 4, 0);
        if (!image_.PutU32(at, static_cast<std::uint32_t>(-static_cast<std::int32_t>(taken))) ||
            !image_.Write(at + 4, zeros.data(), zeros.size())) {
            return false;
        }
        *cell = Cell{at, taken};
        changed_ = true;
        return true;
    }
    // A new bin at the end, a whole number of 4 KiB blocks.
    const std::uint64_t binSize =
        (size + kBinHeader + kBinGranularity - 1) / kBinGranularity * kBinGranularity;
    const std::uint64_t at = binsEnd_;
    if (at - kFirstBin + binSize > 0xFFFFFFF0u) return false;  // beyond what a hive can count
    // The image may already reach past the last bin; it grows only by what is lacking.
    if (at + binSize > image_.Size()) image_.Grow(at + binSize - image_.Size());
    std::vector<std::uint8_t> bin(binSize, 0);
    std::memcpy(bin.data(), "hbin", 4);
    PutLittleEndian32(bin.data() + kBinOffset, static_cast<std::uint32_t>(at - kFirstBin));
    PutLittleEndian32(bin.data() + kBinSize, static_cast<std::uint32_t>(binSize));
    PutLittleEndian32(bin.data() + kBinHeader,
                      static_cast<std::uint32_t>(-static_cast<std::int32_t>(size)));
    // Whatever the new cell leaves of the bin becomes one free cell, so that the cells fill the
    // bin as Scan demands.
    const std::uint64_t rest = binSize - kBinHeader - size;
    if (rest) PutLittleEndian32(bin.data() + kBinHeader + size, static_cast<std::uint32_t>(rest));
    if (!image_.Write(at, bin.data(), bin.size())) return false;
    // The bookkeeping follows the write, so a failed write leaves no bin on record that is not in
    // the image.
    binsEnd_ = at + binSize;
    bins_.emplace(at, binsEnd_);
    MarkCellStart(at + kBinHeader, true);
    if (rest) {
        MarkCellStart(at + kBinHeader + size, true);
        AddFree(at + kBinHeader + size, static_cast<std::uint32_t>(rest));
    }
    *cell = Cell{at + kBinHeader, size};
    changed_ = true;
    return true;
}

// Frees an allocated cell, merged with a free neighbour on either side
// within its bin. Anything that is not an allocated cell start is left alone
// (and the edit fails), rather than free something that is not a cell.
bool CellEditor::Free(std::uint64_t at) {
    // With 16 free bytes before a cell of 24 and 8 free bytes after it, the result is one free
    // cell of 48 that starts where the first did.
    Cell cell;
    if (!Allocated(at, &cell)) {
        image_.Fail("a cell to be freed is not an allocated cell");
        return false;
    }
    std::uint64_t start = at;
    std::uint64_t size = cell.size;
    // `upper_bound` finds the first bin that starts after `at`; the one before it holds the cell.
    const auto bin = std::prev(bins_.upper_bound(at));  // the scan found at's bin
    const auto [binStart, binEnd] = *bin;
    const auto after = freeAt_.find(at + size);
    if (after != freeAt_.end() && after->first < binEnd) {
        // The neighbour is no longer a cell of its own, and an offset that still points to it must
        // be refused.
        MarkCellStart(after->first, false);
        size += after->second;
        DropFree(after->first);
    }
    // The cell being freed is not in the map yet, so the element before this position is the
    // nearest free cell in front of it.
    auto before = freeAt_.lower_bound(at);
    if (before != freeAt_.begin()) {
        --before;
        if (before->first >= binStart && before->first + before->second == at) {
            MarkCellStart(at, false);
            start = before->first;
            size += before->second;
            DropFree(before->first);
        }
    }
    // A positive size is what marks the cell as free.
    if (!image_.PutU32(start, static_cast<std::uint32_t>(size))) return false;
    AddFree(start, static_cast<std::uint32_t>(size));
    changed_ = true;
    return true;
}

// --- Values. ---

bool CellEditor::Store(const std::vector<std::uint8_t>& data, std::uint32_t* sizeField,
                       std::uint32_t* offsetField) {
    // Places data in new cells and returns the two fields that a value record needs to refer to
    // it. The record is left to the caller, so a value keeps its old data until the caller points
    // it elsewhere.
    const std::size_t n = data.size();
    // Up to 4 bytes go into the offset field itself: 01 02 03 becomes 0x00030201, with size 3 and
    // the resident flag. Empty data is stored this way too.
    if (n <= 4) {
        std::uint8_t packed[4] = {};
        if (n) std::memcpy(packed, data.data(), n);
        *sizeField = static_cast<std::uint32_t>(n) | kResidentData;
        *offsetField = LittleEndian32(packed);
        return true;
    }
    *sizeField = static_cast<std::uint32_t>(n);
    if (n <= kLargestPlainCell || minor_ < kFirstMinorWithBigData) {
        Cell cell;
        if (!Allocate(n, &cell) || !image_.Write(cell.at + 4, data.data(), n)) return false;
        *offsetField = static_cast<std::uint32_t>(cell.at - kFirstBin);
        return true;
    }
    // Big data: a db record, its list of segments, the segments, each with
    // four bytes to spare as Windows leaves them.
    const std::size_t segments = (n + kLargestPlainCell - 1) / kLargestPlainCell;
    // The record counts its segments in 16 bits.
    if (segments > 0xFFFF) return false;
    Cell db, list;
    if (!Allocate(kDbFixed, &db) || !Allocate(4 * segments, &list)) return false;
    for (std::size_t k = 0; k < segments; ++k) {
        const std::size_t from = k * kLargestPlainCell;
        // The last segment takes what is left: 40,000 bytes make three segments, the last with
        // 7,312 bytes.
        const std::size_t part = std::min(kLargestPlainCell, n - from);
        Cell segment;
        if (!Allocate(part + 4, &segment) ||
            !image_.Write(segment.at + 4, data.data() + from, part) ||
            !image_.PutU32(list.at + 4 + 4 * k,
                           static_cast<std::uint32_t>(segment.at - kFirstBin))) {
            return false;
        }
    }
    if (!image_.Write(db.at + 4, "db", 2) ||
        !image_.PutU16(db.at + 4 + kDbCount, static_cast<std::uint16_t>(segments)) ||
        !image_.PutU32(db.at + 4 + kDbList, static_cast<std::uint32_t>(list.at - kFirstBin))) {
        return false;
    }
    *offsetField = static_cast<std::uint32_t>(db.at - kFirstBin);
    return true;
}

// Frees a value's data cells. The plan checked them; one that is no longer
// as it was fails the edit rather than be skipped.
bool CellEditor::FreeData(std::uint32_t sizeField, std::uint32_t offsetField) {
    // Data inside the record, or no data at all, has no cell to free.
    if (sizeField & kResidentData || sizeField == 0) return true;
    Cell cell;
    if (!Pointer(offsetField, &cell)) {
        image_.Fail("a value's data cell is not an allocated cell");
        return false;
    }
    if (IsBigData(sizeField, cell)) {
        Cell list;
        std::vector<Cell> parts;
        if (!Segments(cell, &list, &parts)) {
            image_.Fail("a big-data record cannot be taken apart");
            return false;
        }
        // The segments' places were copied out of the list by now, so list and record can be freed
        // after them.
        for (const Cell& part : parts) {
            if (!Free(part.at)) return false;
        }
        if (!Free(list.at)) return false;
    }
    return Free(cell.at);
}

// Sets the key's time and raises its longest name and data size where an edit exceeds them. They
// are not lowered when values go, so they remain upper limits rather than exact sizes.
bool CellEditor::Touch(std::uint64_t nk, std::size_t nameBytes, std::size_t dataBytes) {
    std::uint8_t time[8];
    PutLittleEndian64(time, now_);
    std::uint32_t longestName = 0, longestData = 0;
    if (!image_.Write(nk + 4 + kNkTime, time, sizeof time) ||
        !image_.U32(nk + 4 + kNkLongestName, &longestName) ||
        !image_.U32(nk + 4 + kNkLongestData, &longestData) ||
        (nameBytes > longestName &&
         !image_.PutU32(nk + 4 + kNkLongestName, static_cast<std::uint32_t>(nameBytes))) ||
        (dataBytes > longestData &&
         !image_.PutU32(nk + 4 + kNkLongestData, static_cast<std::uint32_t>(dataBytes)))) {
        image_.Fail("a key's record cannot be stamped");
        return false;
    }
    changed_ = true;
    return true;
}

// Gives an existing value new data and a new type, in its present cell if that is large enough,
// otherwise in new cells. The record stays where it is, so the key's value list need not change.
bool CellEditor::ReplaceData(std::uint64_t vk, std::uint32_t type,
                             const std::vector<std::uint8_t>& data, std::string* error) {
    std::uint32_t oldSize = 0, oldOffset = 0;
    if (!image_.U32(vk + 4 + kVkDataSize, &oldSize) || !image_.U32(vk + 4 + kVkData, &oldOffset)) {
        *error = "a value record is damaged";
        return false;
    }
    const std::size_t n = data.size();
    Cell own;
    // The same rule by which Store picks a single cell; data in any other form goes through Store.
    const bool plain = n > 4 && (n <= kLargestPlainCell || minor_ < kFirstMinorWithBigData);
    const bool oldPlain = !(oldSize & kResidentData) && oldSize != 0 && Pointer(oldOffset, &own) &&
                          !IsBigData(oldSize, own);
    if (plain && oldPlain && own.size - 4 >= n) {
        // The new data fits the value's own cell: written there, the rest of
        // the cell cleared, so nothing of the old data stays behind.
        std::vector<std::uint8_t> bytes(own.size - 4, 0);
        std::memcpy(bytes.data(), data.data(), n);
        // The offset stays as it was, so only the size in the record changes.
        if (!image_.Write(own.at + 4, bytes.data(), bytes.size()) ||
            !image_.PutU32(vk + 4 + kVkDataSize, static_cast<std::uint32_t>(n))) {
            *error = "cannot write a value's data";
            return false;
        }
    } else {
        std::uint32_t size = 0, offset = 0;
        // The new data is stored first, then the record is pointed at it, and only then is the old
        // data freed. In any other order the record could refer to a free cell, or the new data
        // could overwrite the old while it is still in use.
        if (!Store(data, &size, &offset)) {
            *error = "no room for a value's data";
            return false;
        }
        if (!image_.PutU32(vk + 4 + kVkDataSize, size) ||
            !image_.PutU32(vk + 4 + kVkData, offset)) {
            *error = "cannot write a value's data";
            return false;
        }
        if (!FreeData(oldSize, oldOffset)) {
            *error = "a value's old data cannot be freed";
            return false;
        }
    }
    // Both ways end here, so a change of type alone is written as well.
    if (!image_.PutU32(vk + 4 + kVkType, type)) {
        *error = "cannot write a value's type";
        return false;
    }
    changed_ = true;
    return true;
}

// Builds a complete value record with its data and returns its offset in `entry`. No key refers to
// it until RewriteValueList puts that offset in a list.
bool CellEditor::NewRecord(const std::u16string& name, std::uint32_t type,
                           const std::vector<std::uint8_t>& data, std::uint32_t* entry,
                           std::string* error) {
    // A name of code points up to 255 is stored in 8 bits, as Windows does.
    const bool narrow =
        std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit <= 0xFF; });
    std::vector<std::uint8_t> stored;
    for (char16_t unit : name) {
        stored.push_back(static_cast<std::uint8_t>(unit));
        // One character above 0xFF makes the whole name wide, low byte first: U+03A9 is stored as
        // A9 03.
        if (!narrow) stored.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    // The length field has 16 bits and counts bytes, so a wide name can have 32,767 units and a
    // narrow one 65,535.
    if (stored.size() > 0xFFFF) {
        *error = "a value name is too long";
        return false;
    }
    Cell vk;
    std::uint32_t size = 0, offset = 0;
    if (!Allocate(kVkName + stored.size(), &vk) || !Store(data, &size, &offset)) {
        *error = "no room for a new value";
        return false;
    }
    std::vector<std::uint8_t> record(kVkName + stored.size(), 0);
    record[0] = 'v';
    record[1] = 'k';
    PutLittleEndian16(record.data() + kVkNameLength, static_cast<std::uint16_t>(stored.size()));
    PutLittleEndian32(record.data() + kVkDataSize, size);
    PutLittleEndian32(record.data() + kVkData, offset);
    PutLittleEndian32(record.data() + kVkType, type);
    // The flag tells a reader that the name is 8-bit; an empty name goes without it.
    PutLittleEndian16(record.data() + kVkFlags, narrow && !name.empty() ? kVkCompressedName : 0);
    if (!stored.empty()) std::memcpy(record.data() + kVkName, stored.data(), stored.size());
    if (!image_.Write(vk.at + 4, record.data(), record.size())) {
        *error = "cannot write a value record";
        return false;
    }
    *entry = static_cast<std::uint32_t>(vk.at - kFirstBin);
    return true;
}

// --- One key's edits: plan, then apply. ---

bool CellEditor::PlanEdits(std::uint64_t nk, const std::vector<ValueEdit>& edits, Plan* plan,
                           std::string* error) const {
    // Checks all edits of a key before the first write, while a refusal still costs nothing: the
    // records and data they touch must be sound, and no value may be edited in two ways.
    if (!CheckKey(nk, error) || !ValueList(nk, &plan->count, &plan->list, error)) return false;
    if (plan->count && !Entries(plan->list, plan->count, &plan->entries)) {
        *error = "a key's value list is damaged";
        return false;
    }
    const std::set<std::uint32_t> listed(plan->entries.begin(), plan->entries.end());
    std::set<std::uint32_t> replaced;
    for (const ValueEdit& edit : edits) {
        // Meaningless for an added value, which has no record yet, and not used for one.
        const auto entry = static_cast<std::uint32_t>(edit.vk - kFirstBin);
        if (edit.kind == ValueEdit::Kind::Add) {
            // Counted as two bytes per unit, even where NewRecord will store the name in 8 bits.
            plan->longestName = std::max(plan->longestName, 2 * edit.name.size());
        } else if (edit.vk < kFirstBin || !listed.count(entry)) {
            *error = "a value is not in its key's list";
            return false;
        } else if (!CheckRecord(edit.vk, error)) {
            return false;
        } else {
            // The cells the edit will free must be the value's own.
            std::vector<std::uint8_t> data;
            // The data itself is dropped; reading it follows the same cells that FreeData will
            // later have to free.
            if (!ReadData(edit.vk, &data, error)) return false;
        }
        if (edit.kind == ValueEdit::Kind::Delete && !plan->deleted.insert(entry).second) {
            *error = "a value is deleted twice";
            return false;
        }
        if (edit.kind == ValueEdit::Kind::Replace && !replaced.insert(entry).second) {
            *error = "a value is replaced twice";
            return false;
        }
        if (edit.kind != ValueEdit::Kind::Delete)
            plan->longestData = std::max(plan->longestData, edit.data.size());
    }
    // Replacing and deleting one value would depend on the order of the edits, which the later
    // steps do not keep.
    for (std::uint32_t entry : replaced) {
        if (plan->deleted.count(entry)) {
            *error = "a value is both replaced and deleted";
            return false;
        }
    }
    return true;
}

bool CellEditor::ReplaceValues(const std::vector<ValueEdit>& edits, std::string* error) {
    for (const ValueEdit& edit : edits) {
        if (edit.kind == ValueEdit::Kind::Replace &&
            !ReplaceData(edit.vk, edit.type, edit.data, error))
            return false;
    }
    return true;
}

bool CellEditor::AddValues(const std::vector<ValueEdit>& edits, Plan* plan, std::string* error) {
    for (const ValueEdit& edit : edits) {
        if (edit.kind != ValueEdit::Kind::Add) continue;
        std::uint32_t entry = 0;
        if (!NewRecord(edit.name, edit.type, edit.data, &entry, error)) return false;
        // In the order of the edits, which becomes their order at the end of the list.
        plan->added.push_back(entry);
    }
    return true;
}

// The list without the deleted entries (those behind one move down) and with
// the new ones at its end: written from its first change on, in place where
// it fits, else into a larger list with room to grow.
bool CellEditor::RewriteValueList(std::uint64_t nk, const Plan& plan, std::string* error) {
    // Deleting B from A B C D and adding E gives A C D E with the first change at 1, so C D E is
    // written from the second slot on and A is not touched.
    std::vector<std::uint32_t> kept;
    kept.reserve(plan.entries.size() + plan.added.size());
    std::size_t firstChange = plan.entries.size();
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        if (plan.deleted.count(plan.entries[i])) {
            firstChange = std::min(firstChange, i);
            continue;
        }
        kept.push_back(plan.entries[i]);
    }
    kept.insert(kept.end(), plan.added.begin(), plan.added.end());
    firstChange = std::min(firstChange, kept.size());
    // Only replacements were asked for; they leave every record in its place.
    if (kept.size() == plan.entries.size() && firstChange == plan.entries.size()) return true;

    const std::size_t capacity = plan.count ? (plan.list.size - 4) / 4 : 0;
    bool written = true;
    // The last value is gone: the list cell is freed, and the key is left without a list and,
    // below, with a count of 0.
    if (kept.empty()) {
        written = Free(plan.list.at) && image_.PutU32(nk + 4 + kNkValueList, kNoCell);
    } else if (kept.size() <= capacity) {
        std::vector<std::uint32_t> tail(kept.begin() + static_cast<std::ptrdiff_t>(firstChange),
                                        kept.end());
        // Slots no longer used are cleared.
        tail.resize(std::max(kept.size(), plan.entries.size()) - firstChange, 0);
        const std::vector<std::uint8_t> bytes = PackedEntries(tail.data(), tail.size());
        written = image_.Write(plan.list.at + 4 + 4 * firstChange, bytes.data(), bytes.size());
    } else {
        Cell grown;
        // Half as much again as needed: a list of 10 entries gets room for 15, so the next few
        // additions are written in place.
        const std::size_t room = kept.size() + kept.size() / 2;
        if (!Allocate(4 * room, &grown)) {
            *error = "no room for a value list";
            return false;
        }
        const std::vector<std::uint8_t> bytes = PackedEntries(kept.data(), kept.size());
        // The old list is freed only after the key refers to the new one.
        written = image_.Write(grown.at + 4, bytes.data(), bytes.size()) &&
                  image_.PutU32(nk + 4 + kNkValueList,
                                static_cast<std::uint32_t>(grown.at - kFirstBin)) &&
                  (!plan.count || Free(plan.list.at));
    }
    // All three ways end here, as the count must match the list just written.
    if (!written ||
        !image_.PutU32(nk + 4 + kNkValueCount, static_cast<std::uint32_t>(kept.size()))) {
        *error = "cannot write a value list";
        return false;
    }
    return true;
}

// The records of deleted values, and their data, are free now.
bool CellEditor::FreeDeleted(const Plan& plan, std::string* error) {
    // Must run after RewriteValueList, since until then the key's list still names these records.
    for (std::uint32_t entry : plan.deleted) {
        const std::uint64_t vk = kFirstBin + entry;
        std::uint32_t size = 0, offset = 0;
        // The data goes before the record, whose two fields are the only way to find it.
        if (!image_.U32(vk + 4 + kVkDataSize, &size) || !image_.U32(vk + 4 + kVkData, &offset) ||
            !FreeData(size, offset) || !Free(vk)) {
            *error = "a deleted value's cells cannot be freed";
            return false;
        }
    }
    return true;
}

// Applies all edits to one key. A refusal by the plan leaves the image as it was and other keys
// can still be edited; a failure after that leaves the key half changed, so the whole image is
// marked as failed.
bool CellEditor::EditKey(std::uint64_t nk, const std::vector<ValueEdit>& edits,
                         std::string* error) {
    // Without edits the key keeps its time stamp.
    if (edits.empty()) return true;
    Plan plan;
    if (!PlanEdits(nk, edits, &plan, error)) return false;
    // The order matters: records are added before the list that names them is written, and deleted
    // ones are freed only once the list has dropped them.
    const bool applied = ReplaceValues(edits, error) && AddValues(edits, &plan, error) &&
                         RewriteValueList(nk, plan, error) && FreeDeleted(plan, error) &&
                         Touch(nk, plan.longestName, plan.longestData);
    if (!applied) {
        // Touch has no `error` to fill, so an empty text means that it was the step that failed.
        if (error->empty()) *error = "a key's record cannot be stamped";
        // CheckKey and Finish look for this failure and refuse to go on.
        image_.Fail(*error);
    }
    return applied;
}

// Completes the edits in the base block; without it, the stated size of the bins would not cover
// any that were appended. It raises the sequence numbers on each call, so it belongs after the
// last edit.
bool CellEditor::Finish(std::string* error) {
    if (!changed_) return true;
    if (image_.Failed()) {
        *error = image_.Failure();
        return false;
    }
    std::uint32_t primary = 0, secondary = 0;
    if (image_.Size() < kFirstBin || !image_.U32(kBasePrimarySequence, &primary) ||
        !image_.U32(kBaseSecondarySequence, &secondary)) {
        *error = "the base block cannot be read";
        return false;
    }
    // Both sequence numbers one on, as a complete write leaves them; a hive
    // whose numbers differ (its log holds what the file lacks) keeps the
    // difference, so that nothing takes it for cleanly written.
    std::uint8_t time[8];
    PutLittleEndian64(time, now_);
    // Numbers 7 and 7 become 8 and 8, while 8 and 7 become 9 and 8 and still differ. The checksum
    // comes last because it is computed from the block with the new fields already in it.
    if (!image_.PutU32(kBasePrimarySequence, primary + 1) ||
        !image_.PutU32(kBaseSecondarySequence, secondary + 1) ||
        !image_.Write(kBaseTimestamp, time, sizeof time) ||
        !image_.PutU32(kBaseBinsSize, static_cast<std::uint32_t>(binsEnd_ - kFirstBin)) ||
        !image_.PutU32(kBaseChecksum, BaseBlockChecksum(image_.Data()))) {
        *error = "the base block cannot be written";
        return false;
    }
    return true;
}

}  // namespace klarix::hive
