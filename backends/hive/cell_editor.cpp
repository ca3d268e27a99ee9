#include "cell_editor.h"

#include <algorithm>
#include <cstring>

#include "regf_layout.h"

namespace klarix::hive {

namespace {

constexpr std::uint64_t kBinHeader = 32;
constexpr std::uint32_t kNone = kNoCell;
constexpr std::uint32_t kResident = 0x80000000;

// Fields of the key (nk), value (vk) and big-data (db) records, from the
// start of the cell's data (4 bytes after its size field).
constexpr std::uint64_t kNkTime = 0x04, kNkValueCount = 0x24, kNkValueList = 0x28,
                        kNkLongestName = 0x3C, kNkLongestData = 0x40, kNkFixed = 0x4C;
constexpr std::uint64_t kVkNameLength = 0x02, kVkDataSize = 0x04, kVkData = 0x08, kVkType = 0x0C,
                        kVkFlags = 0x10, kVkName = 0x14;
constexpr std::uint16_t kVkCompressedName = 0x0001;

bool Signature(const HiveImage& image, std::uint64_t at, const char* sig) {
    char got[2];
    return image.Read(at, got, 2) && got[0] == sig[0] && got[1] == sig[1];
}

}  // namespace

CellEditor::CellEditor(HiveImage& image, unsigned minorVersion, std::uint64_t now)
    : image_(image), minor_(minorVersion), now_(now) {
    std::uint32_t bins = 0;
    if (image_.U32(0x28, &bins)) binsEnd_ = std::min<std::uint64_t>(kFirstBin + bins, image_.Size());
}

bool CellEditor::Allocated(std::uint64_t at, Cell* cell) const {
    std::uint32_t raw = 0;
    if (at < kFirstBin + kBinHeader || at % 8 != 0 || at >= binsEnd_ || !image_.U32(at, &raw))
        return false;
    const auto size = static_cast<std::int32_t>(raw);
    if (size >= 0) return false;  // a free cell
    const std::uint64_t bytes = static_cast<std::uint64_t>(-static_cast<std::int64_t>(size));
    if (bytes < 8 || bytes % 8 != 0 || bytes > binsEnd_ - at) return false;
    *cell = Cell{at, static_cast<std::uint32_t>(bytes)};
    return true;
}

bool CellEditor::Pointer(std::uint32_t stored, Cell* cell) const {
    return stored != kNone && Allocated(kFirstBin + stored, cell);
}

bool CellEditor::ValueList(std::uint64_t nk, std::uint32_t* count, Cell* list,
                           std::string* why) const {
    Cell key;
    if (!Allocated(nk, &key) || key.size < 4 + kNkFixed || !Signature(image_, nk + 4, "nk")) {
        *why = "a key record is damaged";
        return false;
    }
    std::uint32_t stored = 0;
    if (!image_.U32(nk + 4 + kNkValueCount, count) || !image_.U32(nk + 4 + kNkValueList, &stored)) {
        *why = "a key record is damaged";
        return false;
    }
    *list = Cell{};
    if (*count == 0) return true;
    if (!Pointer(stored, list) || (list->size - 4) / 4 < *count) {
        *why = "a key's value list is damaged";
        return false;
    }
    return true;
}

bool CellEditor::Entries(const Cell& list, std::uint32_t count,
                         std::vector<std::uint32_t>* out) const {
    std::vector<std::uint8_t> bytes(4ull * count);
    if (!image_.Read(list.at + 4, bytes.data(), bytes.size())) return false;
    out->resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        (*out)[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                    (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
                    (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
                    (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
    }
    return true;
}

bool CellEditor::CheckKey(std::uint64_t nk, std::string* why) const {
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
    if (std::adjacent_find(entries.begin(), entries.end()) != entries.end()) {
        *why = "a key's value list names one value twice";
        return false;
    }
    return true;
}

bool CellEditor::CheckRecord(std::uint64_t vk, std::string* why) const {
    Cell value;
    std::uint16_t nameLength = 0;
    if (!Allocated(vk, &value) || value.size < 4 + kVkName || !Signature(image_, vk + 4, "vk") ||
        !image_.U16(vk + 4 + kVkNameLength, &nameLength) ||
        4 + kVkName + nameLength > value.size) {
        *why = "a value record is damaged";
        return false;
    }
    return true;
}

bool CellEditor::ReadData(std::uint64_t vk, std::vector<std::uint8_t>* out, std::string* why) const {
    std::uint32_t size = 0, offset = 0;
    out->clear();
    if (!image_.U32(vk + 4 + kVkDataSize, &size) || !image_.U32(vk + 4 + kVkData, &offset)) {
        *why = "a value record is damaged";
        return false;
    }
    if (size & kResident) {
        size &= ~kResident;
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
    if (minor_ >= kFirstMinorWithBigData && size > kLargestPlainCell) {
        Cell list;
        std::vector<Cell> segments;
        if (!Segments(cell, &list, &segments)) {
            *why = "a big-data record is damaged";
            return false;
        }
        out->reserve(size);
        for (const Cell& segment : segments) {
            if (out->size() >= size) break;
            const std::size_t part = std::min<std::size_t>(kLargestPlainCell, size - out->size());
            if (segment.size - 4 < part) {
                *why = "a big-data segment is damaged";
                return false;
            }
            const std::size_t at = out->size();
            out->resize(at + part);
            if (!image_.Read(segment.at + 4, out->data() + at, part)) return false;
        }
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

bool CellEditor::Segments(const Cell& db, Cell* list, std::vector<Cell>* segments) const {
    std::uint16_t count = 0;
    std::uint32_t listAt = 0;
    if (db.size < 12 || !Signature(image_, db.at + 4, "db") || !image_.U16(db.at + 6, &count) ||
        !image_.U32(db.at + 8, &listAt) || !Pointer(listAt, list) || (list->size - 4) / 4 < count) {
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

bool CellEditor::Scan() {
    if (scanned_) return true;
    scanned_ = true;
    std::vector<std::uint8_t> bin;
    for (std::uint64_t at = kFirstBin; at + kBinHeader <= binsEnd_;) {
        std::uint32_t size = 0;
        if (!Signature(image_, at, "hb") || !image_.U32(at + 8, &size) || size < 4096 ||
            size % 4096 != 0 || size > binsEnd_ - at) {
            break;  // past a bin that cannot be walked nothing is reused
        }
        bin.resize(size);
        if (!image_.Read(at, bin.data(), size)) break;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> free;
        bool clean = true;
        for (std::uint64_t pos = kBinHeader; pos < size;) {
            std::int32_t raw = 0;
            if (size - pos < 4) {
                clean = false;
                break;
            }
            std::memcpy(&raw, bin.data() + pos, 4);
            const std::uint64_t bytes =
                raw < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(raw))
                        : static_cast<std::uint64_t>(raw);
            if (bytes < 8 || bytes % 8 != 0 || bytes > size - pos) {
                clean = false;
                break;
            }
            if (raw > 0) free.emplace_back(at + pos, static_cast<std::uint32_t>(bytes));
            pos += bytes;
        }
        if (clean) {
            bins_.emplace(at, at + size);
            for (const auto& [cellAt, bytes] : free) AddFree(cellAt, bytes);
        }
        at += size;
    }
    return true;
}

void CellEditor::AddFree(std::uint64_t at, std::uint32_t size) {
    freeAt_[at] = size;
    freeBySize_.emplace(size, at);
}

void CellEditor::DropFree(std::uint64_t at) {
    const auto it = freeAt_.find(at);
    if (it == freeAt_.end()) return;
    freeBySize_.erase({it->second, at});
    freeAt_.erase(it);
}

bool CellEditor::Allocate(std::size_t bytes, Cell* cell) {
    Scan();
    const std::uint32_t size = std::max<std::uint32_t>(8, Rounded8(bytes + 4));
    const auto fit = freeBySize_.lower_bound({size, 0});
    if (fit != freeBySize_.end()) {
        const auto [have, at] = *fit;
        DropFree(at);
        std::uint32_t taken = have;
        if (have - size >= 8) {
            taken = size;
            if (!image_.PutU32(at + size, have - size)) return false;
            AddFree(at + size, have - size);
        }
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
    const std::uint64_t binSize = (size + kBinHeader + 4095) / 4096 * 4096;
    const std::uint64_t at = binsEnd_;
    if (at + binSize > image_.Size()) image_.Grow(at + binSize - image_.Size());
    std::vector<std::uint8_t> bin(binSize, 0);
    std::memcpy(bin.data(), "hbin", 4);
    const auto put32 = [&bin](std::size_t pos, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bin[pos + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0x04, static_cast<std::uint32_t>(at - kFirstBin));
    put32(0x08, static_cast<std::uint32_t>(binSize));
    put32(kBinHeader, static_cast<std::uint32_t>(-static_cast<std::int32_t>(size)));
    const std::uint64_t rest = binSize - kBinHeader - size;
    if (rest) put32(kBinHeader + size, static_cast<std::uint32_t>(rest));
    if (!image_.Write(at, bin.data(), bin.size())) return false;
    binsEnd_ = at + binSize;
    bins_.emplace(at, binsEnd_);
    if (rest) AddFree(at + kBinHeader + size, static_cast<std::uint32_t>(rest));
    *cell = Cell{at + kBinHeader, size};
    changed_ = true;
    return true;
}

void CellEditor::Free(std::uint64_t at) {
    Cell cell;
    if (!Allocated(at, &cell)) return;  // never free what is not an allocated cell
    Scan();
    std::uint64_t start = at;
    std::uint64_t size = cell.size;
    const auto bin = bins_.upper_bound(at);
    if (bin != bins_.begin() && std::prev(bin)->second >= at + size) {
        // Merged with a free neighbour on either side, within the bin.
        const auto [binStart, binEnd] = *std::prev(bin);
        const auto after = freeAt_.find(at + size);
        if (after != freeAt_.end() && after->first < binEnd) {
            size += after->second;
            DropFree(after->first);
        }
        auto before = freeAt_.lower_bound(at);
        if (before != freeAt_.begin()) {
            --before;
            if (before->first >= binStart && before->first + before->second == at) {
                start = before->first;
                size += before->second;
                DropFree(before->first);
            }
        }
        image_.PutU32(start, static_cast<std::uint32_t>(size));
        AddFree(start, static_cast<std::uint32_t>(size));
    } else {
        image_.PutU32(at, cell.size);  // free, but in a bin not reused here
    }
    changed_ = true;
}

// --- Values. ---

bool CellEditor::Store(const std::vector<std::uint8_t>& data, std::uint32_t* sizeField,
                       std::uint32_t* offsetField) {
    const std::size_t n = data.size();
    if (n <= 4) {
        std::uint8_t packed[4] = {};
        if (n) std::memcpy(packed, data.data(), n);
        *sizeField = static_cast<std::uint32_t>(n) | kResident;
        *offsetField = static_cast<std::uint32_t>(packed[0]) |
                       (static_cast<std::uint32_t>(packed[1]) << 8) |
                       (static_cast<std::uint32_t>(packed[2]) << 16) |
                       (static_cast<std::uint32_t>(packed[3]) << 24);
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
    if (segments > 0xFFFF) return false;
    Cell db, list;
    if (!Allocate(8, &db) || !Allocate(4 * segments, &list)) return false;
    for (std::size_t k = 0; k < segments; ++k) {
        const std::size_t from = k * kLargestPlainCell;
        const std::size_t part = std::min(kLargestPlainCell, n - from);
        Cell segment;
        if (!Allocate(part + 4, &segment) || !image_.Write(segment.at + 4, data.data() + from, part) ||
            !image_.PutU32(list.at + 4 + 4 * k, static_cast<std::uint32_t>(segment.at - kFirstBin))) {
            return false;
        }
    }
    if (!image_.Write(db.at + 4, "db", 2) ||
        !image_.PutU16(db.at + 6, static_cast<std::uint16_t>(segments)) ||
        !image_.PutU32(db.at + 8, static_cast<std::uint32_t>(list.at - kFirstBin))) {
        return false;
    }
    *offsetField = static_cast<std::uint32_t>(db.at - kFirstBin);
    return true;
}

void CellEditor::FreeData(std::uint32_t sizeField, std::uint32_t offsetField) {
    if (sizeField & kResident || sizeField == 0) return;
    Cell cell;
    if (!Pointer(offsetField, &cell)) return;
    if (minor_ >= kFirstMinorWithBigData && sizeField > kLargestPlainCell) {
        // Only a big-data record that reads cleanly is taken apart; anything
        // else stays allocated rather than free something still in use.
        Cell list;
        std::vector<Cell> parts;
        if (!Segments(cell, &list, &parts)) return;
        for (const Cell& part : parts) Free(part.at);
        Free(list.at);
    }
    Free(cell.at);
}

void CellEditor::Touch(std::uint64_t nk, std::size_t nameBytes, std::size_t dataBytes) {
    std::uint8_t time[8];
    for (int i = 0; i < 8; ++i) time[i] = static_cast<std::uint8_t>(now_ >> (8 * i));
    image_.Write(nk + 4 + kNkTime, time, sizeof time);
    std::uint32_t longest = 0;
    if (image_.U32(nk + 4 + kNkLongestName, &longest) && nameBytes > longest)
        image_.PutU32(nk + 4 + kNkLongestName, static_cast<std::uint32_t>(nameBytes));
    if (image_.U32(nk + 4 + kNkLongestData, &longest) && dataBytes > longest)
        image_.PutU32(nk + 4 + kNkLongestData, static_cast<std::uint32_t>(dataBytes));
    changed_ = true;
}

bool CellEditor::ReplaceData(std::uint64_t vk, std::uint32_t type,
                             const std::vector<std::uint8_t>& data, std::string* error) {
    std::uint32_t oldSize = 0, oldOffset = 0;
    if (!image_.U32(vk + 4 + kVkDataSize, &oldSize) || !image_.U32(vk + 4 + kVkData, &oldOffset)) {
        *error = "a value record is damaged";
        return false;
    }
    const std::size_t n = data.size();
    Cell own;
    const bool plain = n > 4 && (n <= kLargestPlainCell || minor_ < kFirstMinorWithBigData);
    const bool oldPlain = !(oldSize & kResident) && oldSize != 0 &&
                          !(minor_ >= kFirstMinorWithBigData && oldSize > kLargestPlainCell);
    if (plain && oldPlain && Pointer(oldOffset, &own) && own.size - 4 >= n) {
        // The new data fits the value's own cell: written there, the rest of
        // the cell cleared, so nothing of the old data stays behind.
        std::vector<std::uint8_t> bytes(own.size - 4, 0);
        std::memcpy(bytes.data(), data.data(), n);
        if (!image_.Write(own.at + 4, bytes.data(), bytes.size()) ||
            !image_.PutU32(vk + 4 + kVkDataSize, static_cast<std::uint32_t>(n))) {
            *error = "cannot write a value's data";
            return false;
        }
    } else {
        std::uint32_t size = 0, offset = 0;
        if (!Store(data, &size, &offset)) {
            *error = "no room for a value's data";
            return false;
        }
        if (!image_.PutU32(vk + 4 + kVkDataSize, size) || !image_.PutU32(vk + 4 + kVkData, offset)) {
            *error = "cannot write a value's data";
            return false;
        }
        FreeData(oldSize, oldOffset);
    }
    if (!image_.PutU32(vk + 4 + kVkType, type)) {
        *error = "cannot write a value's type";
        return false;
    }
    changed_ = true;
    return true;
}

bool CellEditor::NewRecord(const std::u16string& name, std::uint32_t type,
                           const std::vector<std::uint8_t>& data, std::uint32_t* entry,
                           std::string* error) {
    // A name of code points up to 255 is stored in 8 bits, as Windows does.
    const bool narrow =
        std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit <= 0xFF; });
    std::vector<std::uint8_t> stored;
    for (char16_t unit : name) {
        stored.push_back(static_cast<std::uint8_t>(unit));
        if (!narrow) stored.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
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
    const std::uint64_t v = vk.at + 4;
    std::vector<std::uint8_t> record(kVkName + stored.size(), 0);
    const auto put = [&record](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    record[0] = 'v';
    record[1] = 'k';
    put(kVkNameLength, static_cast<std::uint32_t>(stored.size()), 2);
    put(kVkDataSize, size, 4);
    put(kVkData, offset, 4);
    put(kVkType, type, 4);
    put(kVkFlags, narrow && !name.empty() ? kVkCompressedName : 0, 2);
    if (!stored.empty()) std::memcpy(record.data() + kVkName, stored.data(), stored.size());
    if (!image_.Write(v, record.data(), record.size())) {
        *error = "cannot write a value record";
        return false;
    }
    *entry = static_cast<std::uint32_t>(vk.at - kFirstBin);
    return true;
}

bool CellEditor::EditKey(std::uint64_t nk, const std::vector<ValueEdit>& edits,
                         std::string* error) {
    if (edits.empty()) return true;
    std::uint32_t count = 0;
    Cell list;
    if (!CheckKey(nk, error) || !ValueList(nk, &count, &list, error)) return false;
    std::vector<std::uint32_t> entries;
    if (count && !Entries(list, count, &entries)) {
        *error = "a key's value list is damaged";
        return false;
    }
    std::set<std::uint32_t> listed(entries.begin(), entries.end());
    std::set<std::uint32_t> deleted;
    std::size_t longestName = 0, longestData = 0;
    for (const ValueEdit& edit : edits) {
        if (edit.kind == ValueEdit::Kind::Add) {
            longestName = std::max(longestName, 2 * edit.name.size());
        } else if (edit.vk < kFirstBin ||
                   !listed.count(static_cast<std::uint32_t>(edit.vk - kFirstBin))) {
            *error = "a value is not in its key's list";
            return false;
        } else if (!CheckRecord(edit.vk, error)) {
            return false;
        }
        if (edit.kind == ValueEdit::Kind::Delete &&
            !deleted.insert(static_cast<std::uint32_t>(edit.vk - kFirstBin)).second) {
            *error = "a value is deleted twice";
            return false;
        }
        if (edit.kind != ValueEdit::Kind::Delete) longestData = std::max(longestData, edit.data.size());
    }

    for (const ValueEdit& edit : edits) {
        if (edit.kind == ValueEdit::Kind::Replace && !ReplaceData(edit.vk, edit.type, edit.data, error))
            return false;
    }
    // Entries behind a deleted one move down; only from the first change on
    // is the list written.
    std::vector<std::uint32_t> kept;
    kept.reserve(entries.size() + edits.size());
    std::size_t firstChange = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (deleted.count(entries[i])) {
            firstChange = std::min(firstChange, i);
            continue;
        }
        kept.push_back(entries[i]);
    }
    for (const ValueEdit& edit : edits) {
        if (edit.kind != ValueEdit::Kind::Add) continue;
        std::uint32_t entry = 0;
        if (!NewRecord(edit.name, edit.type, edit.data, &entry, error)) return false;
        kept.push_back(entry);
    }
    firstChange = std::min(firstChange, kept.size());
    if (kept.size() != entries.size() || firstChange < entries.size()) {
        const auto put = [this](std::uint64_t at, const std::uint32_t* from, std::size_t n) {
            std::vector<std::uint8_t> bytes(4 * n);
            for (std::size_t i = 0; i < n; ++i) {
                for (int b = 0; b < 4; ++b)
                    bytes[4 * i + b] = static_cast<std::uint8_t>(from[i] >> (8 * b));
            }
            return image_.Write(at, bytes.data(), bytes.size());
        };
        const std::size_t capacity = count ? (list.size - 4) / 4 : 0;
        if (kept.empty()) {
            Free(list.at);
            image_.PutU32(nk + 4 + kNkValueList, kNone);
        } else if (kept.size() <= capacity) {
            std::vector<std::uint32_t> tail(kept.begin() + static_cast<std::ptrdiff_t>(firstChange),
                                            kept.end());
            // Slots no longer used are cleared.
            tail.resize(std::max(kept.size(), entries.size()) - firstChange, 0);
            if (!put(list.at + 4 + 4 * firstChange, tail.data(), tail.size())) {
                *error = "cannot write a value list";
                return false;
            }
        } else {
            // A larger list takes the entries over, with room to grow.
            Cell grown;
            const std::size_t room = kept.size() + kept.size() / 2;
            if (!Allocate(4 * room, &grown) || !put(grown.at + 4, kept.data(), kept.size())) {
                *error = "no room for a value list";
                return false;
            }
            image_.PutU32(nk + 4 + kNkValueList, static_cast<std::uint32_t>(grown.at - kFirstBin));
            if (count) Free(list.at);
        }
        image_.PutU32(nk + 4 + kNkValueCount, static_cast<std::uint32_t>(kept.size()));
    }
    // The records of deleted values, and their data, are free now.
    for (std::uint32_t entry : deleted) {
        const std::uint64_t vk = kFirstBin + entry;
        std::uint32_t size = 0, offset = 0;
        image_.U32(vk + 4 + kVkDataSize, &size);
        image_.U32(vk + 4 + kVkData, &offset);
        FreeData(size, offset);
        Free(vk);
    }
    Touch(nk, longestName, longestData);
    return true;
}

bool CellEditor::Finish(std::string* error) {
    if (!changed_) return true;
    std::uint32_t primary = 0, secondary = 0;
    if (!image_.U32(0x04, &primary) || !image_.U32(0x08, &secondary)) {
        *error = "the base block cannot be read";
        return false;
    }
    // Both sequence numbers one on, as a complete write leaves them; a hive
    // whose numbers differ (its log holds what the file lacks) keeps the
    // difference, so that nothing takes it for cleanly written.
    std::uint8_t time[8];
    for (int i = 0; i < 8; ++i) time[i] = static_cast<std::uint8_t>(now_ >> (8 * i));
    if (!image_.PutU32(0x04, primary + 1) || !image_.PutU32(0x08, secondary + 1) ||
        !image_.Write(0x0C, time, sizeof time) ||
        !image_.PutU32(0x28, static_cast<std::uint32_t>(binsEnd_ - kFirstBin))) {
        *error = "the base block cannot be written";
        return false;
    }
    std::uint32_t sum = 0;
    for (std::uint64_t at = 0; at < 0x1FC; at += 4) {
        std::uint32_t word = 0;
        image_.U32(at, &word);
        sum ^= word;
    }
    // Windows never stores 0 or all ones as the checksum.
    if (sum == 0xFFFFFFFF) sum = 0xFFFFFFFE;
    if (sum == 0) sum = 1;
    return image_.PutU32(0x1FC, sum);
}

}  // namespace klarix::hive
