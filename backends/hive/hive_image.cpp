/*
 * Holds a hive's bytes for editing: ReadWholeFile fills the buffer an image takes over, the image
 * checks each access against its bounds, and WriteTo sends the result to a descriptor. A failed
 * read only returns false, while a failed write also latches the reason. PutU32 and PutU16 go
 * through Write, so they share its check, its changed mark and its latch.
 */
#include "hive_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "error_text.h"
#include "little_endian.h"

namespace klarix::hive {

namespace {

// Room for the few bins a repair may add, so that growing the image does
// not move (and for a moment double) a big hive's bytes.
constexpr std::size_t kGrowthReserve = std::size_t{256} * 1024;

constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

}  // namespace

// Both branches return memory that std::free accepts, which is how UnclearedAllocator::deallocate
// releases it; another source of memory here would break that.
void* AllocateHiveMemory(std::size_t bytes) {
    if (bytes < 2 * kHugePage) {
        // malloc(0) may return null, which would look like running out of memory, so an empty
        // request asks for one byte.
        void* p = std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    // aligned_alloc wants a size that is a multiple of the alignment: 5 MiB becomes 6 MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without it the pages are small
    return p;
}

bool ReadWholeFile(int fd, std::uint64_t size, HiveBytes* bytes) {
    bytes->clear();
    // Reserving before the resize gets the spare room in the first allocation. The resize leaves
    // the bytes uncleared, so after a false return the buffer's tail is undefined.
    bytes->reserve(static_cast<std::size_t>(size) + kGrowthReserve);
    bytes->resize(static_cast<std::size_t>(size));
    std::uint64_t at = 0;
    while (at < size) {
        const ssize_t got = ::pread(fd, bytes->data() + at, static_cast<std::size_t>(size - at),
                                    static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // shorter than it was a moment ago
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Zero bytes at exactly the end of the image count as inside.
bool HiveImage::Read(std::uint64_t at, void* out, std::size_t n) const {
    if (!InBounds(at, n)) return false;
    if (n) std::memcpy(out, bytes_.data() + at, n);
    return true;
}

bool HiveImage::Write(std::uint64_t at, const void* data, std::size_t n) {
    if (!InBounds(at, n)) {
        Fail("a change fell outside the hive");
        return false;
    }
    if (n) std::memcpy(bytes_.data() + at, data, n);
    changed_ = true;
    return true;
}

void HiveImage::Grow(std::uint64_t n) {
    // The explicit zero matters: with this allocator a plain resize would leave the new bytes
    // uncleared.
    bytes_.resize(static_cast<std::size_t>(bytes_.size() + n), std::uint8_t{0});
    changed_ = true;
}

bool HiveImage::U32(std::uint64_t at, std::uint32_t* v) const {
    if (!InBounds(at, 4)) return false;
    *v = LittleEndian32(bytes_.data() + at);
    return true;
}

bool HiveImage::U16(std::uint64_t at, std::uint16_t* v) const {
    if (!InBounds(at, 2)) return false;
    *v = LittleEndian16(bytes_.data() + at);
    return true;
}

bool HiveImage::PutU32(std::uint64_t at, std::uint32_t v) {
    std::uint8_t b[4];
    PutLittleEndian32(b, v);
    return Write(at, b, 4);
}

bool HiveImage::PutU16(std::uint64_t at, std::uint16_t v) {
    std::uint8_t b[2];
    PutLittleEndian16(b, v);
    return Write(at, b, 2);
}

void HiveImage::Fail(const std::string& why) {
    // A non-empty failure_ is itself the latch, so an empty reason is replaced by a text.
    if (failure_.empty()) failure_ = why.empty() ? "an edit failed" : why;
}

bool HiveImage::WriteTo(int out, std::string* error) const {
    if (Failed()) {
        *error = "the edit did not complete (" + failure_ + "); nothing is written";
        return false;
    }
    const std::uint8_t* data = bytes_.data();
    std::size_t n = bytes_.size();
    // write may take fewer bytes than offered, so pointer and count move on together until nothing
    // is left.
    while (n) {
        const ssize_t put = ::write(out, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *error =
                "cannot write: " + ErrnoText();
            return false;
        }
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace klarix::hive
