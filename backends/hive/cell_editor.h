// Edits of a hive's cells in place, as Windows makes them: a value's data is
// replaced in its own cell where it fits, a value is deleted by taking its
// entry out of its key's value list, a value is added by appending an entry;
// cells no longer used are freed (and merged with free neighbours in their
// bin); new cells come from free space in an existing bin, else from a new
// bin at the end. Every other cell keeps every byte. Each edit touches the
// changed key's last-write time; Finish brings the base block up to date.
//
// Cell offsets here are file offsets, as hivex hands them out (a hive's own
// pointers count from the first bin, 4096 bytes later). The editor walks the
// bins once, when it is made: only cell starts that walk found are taken for
// cells. An edit is planned, then applied: every record it relies on is
// checked against the image first, and a structure that is not as Windows
// writes it is refused with a reason and nothing changed. A write that fails
// once the changes have begun latches the failure in the image, which then
// refuses to be written out.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hive_image.h"

namespace klarix::hive {

class CellEditor {
public:
    // `now` is the FILETIME written as the changed keys' last-write time.
    CellEditor(HiveImage& image, unsigned minorVersion, std::uint64_t now);

    struct ValueEdit {
        enum class Kind { Replace, Delete, Add };
        Kind kind = Kind::Replace;
        std::uint64_t vk = 0;  // Replace and Delete: the value's record
        std::u16string name;   // Add
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };

    // The key record and its value list are as Windows writes them, and no
    // value is listed twice.
    bool CheckKey(std::uint64_t nk, std::string* why) const;
    // A value record that an edit can rely on.
    bool CheckRecord(std::uint64_t vk, std::string* why) const;

    // All edits of one key. Every record is checked before the first change:
    // a check that fails changes nothing. A write that fails after that is
    // latched in the image (HiveImage::Failed), and WriteTo refuses it.
    bool EditKey(std::uint64_t nk, const std::vector<ValueEdit>& edits, std::string* error);

    // The value's data as the hive stores it, in whichever form.
    bool ReadData(std::uint64_t vk, std::vector<std::uint8_t>* out, std::string* why) const;

    // Sequence numbers, time, length and checksum of the base block.
    bool Finish(std::string* error);
    bool Changed() const { return changed_; }

private:
    // What EditKey found when it checked the key, for the steps that follow.
    struct Plan;
    struct Cell {
        std::uint64_t at = 0;    // file offset of the size field
        std::uint32_t size = 0;  // bytes, header included
    };
    bool Allocated(std::uint64_t at, Cell* cell) const;
    bool Pointer(std::uint32_t stored, Cell* cell) const;
    bool IsCellStart(std::uint64_t at) const;
    void MarkCellStart(std::uint64_t at, bool start);
    bool ValueList(std::uint64_t nk, std::uint32_t* count, Cell* list, std::string* why) const;
    bool Entries(const Cell& list, std::uint32_t count, std::vector<std::uint32_t>* out) const;
    bool IsBigData(std::uint32_t sizeField, const Cell& cell) const;
    // A big-data record's list and segment cells, all allocated.
    bool Segments(const Cell& db, Cell* list, std::vector<Cell>* segments) const;
    bool ReplaceData(std::uint64_t vk, std::uint32_t type, const std::vector<std::uint8_t>& data,
                     std::string* error);
    bool NewRecord(const std::u16string& name, std::uint32_t type,
                   const std::vector<std::uint8_t>& data, std::uint32_t* entry, std::string* error);
    bool Store(const std::vector<std::uint8_t>& data, std::uint32_t* sizeField,
               std::uint32_t* offsetField);
    bool FreeData(std::uint32_t sizeField, std::uint32_t offsetField);
    bool Touch(std::uint64_t nk, std::size_t nameBytes, std::size_t dataBytes);

    // EditKey's steps, in order.
    bool PlanEdits(std::uint64_t nk, const std::vector<ValueEdit>& edits, Plan* plan,
                   std::string* error) const;
    bool ReplaceValues(const std::vector<ValueEdit>& edits, std::string* error);
    bool AddValues(const std::vector<ValueEdit>& edits, Plan* plan, std::string* error);
    bool RewriteValueList(std::uint64_t nk, const Plan& plan, std::string* error);
    bool FreeDeleted(const Plan& plan, std::string* error);

    void Scan();
    bool Allocate(std::size_t bytes, Cell* cell);
    bool Free(std::uint64_t at);
    void AddFree(std::uint64_t at, std::uint32_t size);
    void DropFree(std::uint64_t at);

    HiveImage& image_;
    unsigned minor_;
    std::uint64_t now_;
    std::uint64_t binsEnd_ = 0;  // file offset where the hive bins end
    bool changed_ = false;
    // Why the bins cannot be walked, if they cannot: nothing is edited then.
    std::string scanFailure_;
    // Bins by start, and every cell start in them, one flag per 8 bytes.
    std::map<std::uint64_t, std::uint64_t> bins_;  // start -> end
    std::vector<bool> cellStarts_;
    std::map<std::uint64_t, std::uint32_t> freeAt_;
    std::set<std::pair<std::uint32_t, std::uint64_t>> freeBySize_;
};

}  // namespace klarix::hive
