// The bytes of one hive file as an edit sees them: read from the file on
// demand, with every block an edit touched held in memory, and bins added
// at the end. The file itself is never written; WriteTo streams the edited
// image to another file, so memory holds the changed blocks only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace klarix::hive {

class HiveImage {
public:
    // `fd` stays owned by the caller and open while the image is used.
    HiveImage(int fd, std::uint64_t fileSize) : fd_(fd), size_(fileSize), fileSize_(fileSize) {}

    std::uint64_t Size() const { return size_; }
    bool Changed() const { return !blocks_.empty(); }

    // False if [at, at + n) is not inside the image or the file cannot be read.
    bool Read(std::uint64_t at, void* out, std::size_t n) const;
    bool Write(std::uint64_t at, const void* data, std::size_t n);
    // Lengthens the image by `n` zero bytes.
    void Grow(std::uint64_t n) { size_ += n; }

    bool U32(std::uint64_t at, std::uint32_t* v) const;
    bool U16(std::uint64_t at, std::uint16_t* v) const;
    bool PutU32(std::uint64_t at, std::uint32_t v);
    bool PutU16(std::uint64_t at, std::uint16_t v);

    // Writes the whole edited image to `out` from its start.
    bool WriteTo(int out, std::string* error) const;

private:
    // Small, so that a repair touching cells all over a big hive keeps little.
    static constexpr std::uint64_t kBlock = 512;
    std::vector<std::uint8_t>& Block(std::uint64_t index);
    int fd_;
    std::uint64_t size_;
    std::uint64_t fileSize_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> blocks_;  // by block index
};

}  // namespace klarix::hive
