#include "empty_hive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "regf_layout.h"

namespace klarix::hive {

// The layout follows the published description of the regf format: a
// 4 KiB base block, then one 4 KiB hive bin holding the root key cell, the
// security cell every key refers to, and one free cell for the rest.
namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::uint32_t kNone = kNoCell;
constexpr std::uint16_t kKeyHiveEntry = 0x0004;
constexpr std::uint16_t kKeyNoDelete = 0x0008;
constexpr std::uint16_t kKeyCompressedName = 0x0020;
// 2009-06-01 00:00:00 UTC, when no time is given.
constexpr std::uint64_t kFixedTime = 128883168000000000ull;

class Bytes {
public:
    explicit Bytes(std::vector<std::uint8_t>& out) : out_(out) {}
    void U16(std::size_t at, std::uint16_t v) {
        out_[at] = static_cast<std::uint8_t>(v);
        out_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void U32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void U64(std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void Put(std::size_t at, const void* data, std::size_t size) {
        std::memcpy(out_.data() + at, data, size);
    }
    std::uint32_t Get32(std::size_t at) const {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(out_[at + i]) << (8 * i);
        return v;
    }

private:
    std::vector<std::uint8_t>& out_;
};

// A self-relative security descriptor: owner Administrators, group SYSTEM,
// full control for Administrators and SYSTEM, read for Users, inherited by
// subkeys, as the keys of a Windows installation carry.
std::vector<std::uint8_t> SecurityDescriptor() {
    const std::uint8_t administrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0};
    const std::uint8_t users[] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x21, 2, 0, 0};
    const std::uint8_t system[] = {1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0};
    std::vector<std::uint8_t> acl = {2, 0, 0, 0, 0, 0, 0, 0};  // revision 2, size and count below
    auto ace = [&acl](std::uint32_t mask, const std::uint8_t* sid, std::size_t sidSize) {
        const auto size = static_cast<std::uint16_t>(8 + sidSize);
        const std::uint8_t header[] = {0 /* allowed */,
                                       0x02 /* container inherit */,
                                       static_cast<std::uint8_t>(size),
                                       static_cast<std::uint8_t>(size >> 8),
                                       static_cast<std::uint8_t>(mask),
                                       static_cast<std::uint8_t>(mask >> 8),
                                       static_cast<std::uint8_t>(mask >> 16),
                                       static_cast<std::uint8_t>(mask >> 24)};
        acl.insert(acl.end(), header, header + sizeof header);
        acl.insert(acl.end(), sid, sid + sidSize);
    };
    ace(0xF003F, administrators, sizeof administrators);
    ace(0xF003F, system, sizeof system);
    ace(0x20019, users, sizeof users);
    acl[2] = static_cast<std::uint8_t>(acl.size());
    acl[3] = static_cast<std::uint8_t>(acl.size() >> 8);
    acl[4] = 3;

    std::vector<std::uint8_t> sd(20, 0);
    Bytes b(sd);
    sd[0] = 1;         // revision
    b.U16(2, 0x8004);  // self-relative, DACL present
    const std::size_t daclAt = sd.size();
    sd.insert(sd.end(), acl.begin(), acl.end());
    const std::size_t ownerAt = sd.size();
    sd.insert(sd.end(), administrators, administrators + sizeof administrators);
    const std::size_t groupAt = sd.size();
    sd.insert(sd.end(), system, system + sizeof system);
    b.U32(4, static_cast<std::uint32_t>(ownerAt));
    b.U32(8, static_cast<std::uint32_t>(groupAt));
    b.U32(12, 0);  // no SACL
    b.U32(16, static_cast<std::uint32_t>(daclAt));
    return sd;
}

}  // namespace

bool WriteEmptyHive(const std::string& path, const EmptyHiveOptions& options, std::string* error) {
    if (options.rootName.empty() || options.rootName.size() > 255 || options.fileName.size() > 31) {
        *error = "empty hive: root name or file name out of range";
        return false;
    }
    for (const RootValue& value : options.rootValues) {
        if (value.name.size() > 255 || value.data.size() > 0x7FFFFFFF) {
            *error = "empty hive: value out of range";
            return false;
        }
    }
    const std::uint64_t time = options.timestamp ? options.timestamp : kFixedTime;

    // The hive bins: one, as large as the cells need; cell offsets count
    // from its start, which lies 4096 bytes into the file.
    std::vector<std::uint8_t> bin(0x20, 0);
    Bytes b(bin);
    auto cell = [&](std::size_t bytes) {
        const std::size_t at = bin.size();
        const std::size_t size = Rounded8(4 + bytes);
        bin.resize(at + size, 0);
        b.U32(at, static_cast<std::uint32_t>(-static_cast<std::int32_t>(size)));
        return at;
    };
    const std::size_t nkAt = cell(0x4C + options.rootName.size());
    const std::vector<std::uint8_t> sd = SecurityDescriptor();
    const std::size_t skAt = cell(0x14 + sd.size());

    // The root key: no subkeys, no class; the values asked for.
    std::size_t c = nkAt + 4;
    b.Put(c, "nk", 2);
    b.U16(c + 0x02, kKeyHiveEntry | kKeyNoDelete | kKeyCompressedName);
    b.U64(c + 0x04, time);
    b.U32(c + 0x10, 0);      // parent: none
    b.U32(c + 0x1C, kNone);  // subkey list
    b.U32(c + 0x20, kNone);  // volatile subkey list
    b.U32(c + 0x28, kNone);  // value list
    b.U32(c + 0x2C, static_cast<std::uint32_t>(skAt));
    b.U32(c + 0x30, kNone);  // class name
    b.U16(c + 0x48, static_cast<std::uint16_t>(options.rootName.size()));
    b.Put(c + 0x4C, options.rootName.data(), options.rootName.size());

    // The one security cell: a ring of itself, used by the root alone.
    c = skAt + 4;
    b.Put(c, "sk", 2);
    b.U32(c + 0x04, static_cast<std::uint32_t>(skAt));  // next
    b.U32(c + 0x08, static_cast<std::uint32_t>(skAt));  // previous
    b.U32(c + 0x0C, 1);                                 // reference count
    b.U32(c + 0x10, static_cast<std::uint32_t>(sd.size()));
    b.Put(c + 0x14, sd.data(), sd.size());

    if (!options.rootValues.empty()) {
        const std::size_t count = options.rootValues.size();
        const std::size_t listAt = cell(4 * count);
        std::uint32_t longestName = 0, longestData = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const RootValue& value = options.rootValues[i];
            const auto size = static_cast<std::uint32_t>(value.data.size());
            const std::size_t vkAt = cell(0x14 + value.name.size());
            b.U32(listAt + 4 + 4 * i, static_cast<std::uint32_t>(vkAt));
            c = vkAt + 4;
            b.Put(c, "vk", 2);
            b.U16(c + 0x02, static_cast<std::uint16_t>(value.name.size()));
            b.U32(c + 0x0C, value.type);
            b.U16(c + 0x10, 1);  // the name is stored in 8 bits
            b.Put(c + 0x14, value.name.data(), value.name.size());
            if (size <= 4) {
                b.U32(c + 0x04, size | 0x80000000u);  // the data lives in the offset field
                b.Put(c + 0x08, value.data.data(), size);
            } else if (size <= kLargestPlainCell || options.minorVersion < 4) {
                const std::size_t dataAt = cell(size);
                b.U32(vkAt + 4 + 0x04, size);
                b.U32(vkAt + 4 + 0x08, static_cast<std::uint32_t>(dataAt));
                b.Put(dataAt + 4, value.data.data(), size);
            } else {
                // Big data: a db record, its list of segments, the segments.
                const std::size_t segments = (size + kLargestPlainCell - 1) / kLargestPlainCell;
                const std::size_t dbAt = cell(8);
                const std::size_t segmentListAt = cell(4 * segments);
                b.U32(vkAt + 4 + 0x04, size);
                b.U32(vkAt + 4 + 0x08, static_cast<std::uint32_t>(dbAt));
                b.Put(dbAt + 4, "db", 2);
                b.U16(dbAt + 4 + 0x02, static_cast<std::uint16_t>(segments));
                b.U32(dbAt + 4 + 0x04, static_cast<std::uint32_t>(segmentListAt));
                for (std::size_t k = 0; k < segments; ++k) {
                    const std::size_t from = k * kLargestPlainCell;
                    const std::size_t part = std::min<std::size_t>(kLargestPlainCell, size - from);
                    // Four bytes to spare at the end of each segment, as
                    // Windows leaves them and hivex expects them.
                    const std::size_t segmentAt = cell(part + 4);
                    b.U32(segmentListAt + 4 + 4 * k, static_cast<std::uint32_t>(segmentAt));
                    b.Put(segmentAt + 4, value.data.data() + from, part);
                }
            }
            longestName = std::max(longestName, static_cast<std::uint32_t>(2 * value.name.size()));
            longestData = std::max(longestData, size);
        }
        b.U32(nkAt + 4 + 0x24, static_cast<std::uint32_t>(count));
        b.U32(nkAt + 4 + 0x28, static_cast<std::uint32_t>(listAt));
        b.U32(nkAt + 4 + 0x3C, longestName);
        b.U32(nkAt + 4 + 0x40, longestData);
    }

    // The rest of the bin is one free cell (a positive size); a bin is a
    // whole number of 4 KiB blocks.
    std::size_t binSize = (bin.size() + kBlock - 1) / kBlock * kBlock;
    if (binSize - bin.size() > 0 && binSize - bin.size() < 8) binSize += kBlock;
    const std::size_t freeAt = bin.size();
    bin.resize(binSize, 0);
    if (binSize > freeAt) b.U32(freeAt, static_cast<std::uint32_t>(binSize - freeAt));
    b.Put(0, "hbin", 4);
    b.U32(0x04, 0);  // this bin's offset
    b.U32(0x08, static_cast<std::uint32_t>(binSize));
    b.U64(0x14, time);

    // The base block.
    std::vector<std::uint8_t> file(kBlock, 0);
    Bytes base(file);
    base.Put(0, "regf", 4);
    base.U32(0x04, 1);  // primary sequence number
    base.U32(0x08, 1);  // secondary: equal, so the hive was written completely
    base.U32(0x14, 1);  // major version
    base.U32(0x18, options.minorVersion);
    base.U32(0x1C, 0);  // primary file
    base.U32(0x20, 1);  // direct memory load
    base.U32(0x24, static_cast<std::uint32_t>(nkAt));
    base.U32(0x28, static_cast<std::uint32_t>(binSize));  // size of the hive bins
    base.U32(0x2C, 1);                                    // clustering factor
    for (std::size_t i = 0; i < options.fileName.size(); ++i) {
        base.U16(0x30 + 2 * i, static_cast<unsigned char>(options.fileName[i]));
    }
    // The checksum is the XOR of the first 127 doublewords; Windows never
    // stores 0 or all ones there, and a time one tick later avoids both.
    for (std::uint64_t tick = 0;; ++tick) {
        base.U64(0x0C, time + tick);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 0x1FC; i += 4) sum ^= base.Get32(i);
        if (sum != 0 && sum != 0xFFFFFFFF) {
            base.U32(0x1FC, sum);
            break;
        }
    }
    file.insert(file.end(), bin.begin(), bin.end());

    std::FILE* out = std::fopen(path.c_str(), "wbx");
    if (!out) {
        *error = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        *error = path + ": cannot write";
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace klarix::hive
