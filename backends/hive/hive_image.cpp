#include "hive_image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace klarix::hive {

namespace {

bool ReadFully(int fd, std::uint64_t at, std::uint8_t* out, std::size_t n) {
    while (n) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        at += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteFully(int fd, const std::uint8_t* data, std::size_t n) {
    while (n) {
        const ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool HiveImage::Read(std::uint64_t at, void* out, std::size_t n) const {
    if (at > size_ || n > size_ - at) return false;
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (n) {
        const std::uint64_t index = at / kBlock;
        const std::uint64_t within = at % kBlock;
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlock - within));
        const auto block = blocks_.find(index);
        if (block != blocks_.end()) {
            std::memcpy(bytes, block->second.data() + within, part);
        } else if (at >= fileSize_) {
            std::memset(bytes, 0, part);
        } else {
            // Unchanged blocks straight from the file, as many in a row as
            // there are before the next changed one.
            std::uint64_t end = at + n;
            const auto next = blocks_.lower_bound(index);
            if (next != blocks_.end()) end = std::min(end, next->first * kBlock);
            end = std::min(end, fileSize_);
            const std::size_t run = static_cast<std::size_t>(end - at);
            if (!ReadFully(fd_, at, bytes, run)) return false;
            bytes += run;
            at += run;
            n -= run;
            continue;
        }
        bytes += part;
        at += part;
        n -= part;
    }
    return true;
}

std::vector<std::uint8_t>& HiveImage::Block(std::uint64_t index) {
    auto it = blocks_.find(index);
    if (it != blocks_.end()) return it->second;
    std::vector<std::uint8_t> block(kBlock, 0);
    const std::uint64_t start = index * kBlock;
    if (start < fileSize_) {
        const std::size_t have = static_cast<std::size_t>(std::min(kBlock, fileSize_ - start));
        if (!ReadFully(fd_, start, block.data(), have)) block.clear();
    }
    return blocks_.emplace(index, std::move(block)).first->second;
}

bool HiveImage::Write(std::uint64_t at, const void* data, std::size_t n) {
    if (at > size_ || n > size_ - at) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (n) {
        const std::uint64_t within = at % kBlock;
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlock - within));
        std::vector<std::uint8_t>& block = Block(at / kBlock);
        if (block.empty()) {
            blocks_.erase(at / kBlock);
            return false;
        }
        std::memcpy(block.data() + within, bytes, part);
        bytes += part;
        at += part;
        n -= part;
    }
    return true;
}

bool HiveImage::U32(std::uint64_t at, std::uint32_t* v) const {
    std::uint8_t b[4];
    if (!Read(at, b, 4)) return false;
    *v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool HiveImage::U16(std::uint64_t at, std::uint16_t* v) const {
    std::uint8_t b[2];
    if (!Read(at, b, 2)) return false;
    *v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool HiveImage::PutU32(std::uint64_t at, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 24)};
    return Write(at, b, 4);
}

bool HiveImage::PutU16(std::uint64_t at, std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    return Write(at, b, 2);
}

bool HiveImage::WriteTo(int out, std::string* error) const {
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint64_t at = 0; at < size_;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - at));
        if (!Read(at, buffer.data(), part)) {
            *error = "cannot read the hive back";
            return false;
        }
        if (!WriteFully(out, buffer.data(), part)) {
            *error = std::string("cannot write: ") + (errno ? std::strerror(errno) : "unknown error");
            return false;
        }
        at += part;
    }
    return true;
}

}  // namespace klarix::hive
