// The bytes of one hive as an edit sees them: the whole file, read once into
// memory, with bins added at the end. Every read of the hive's cells is
// served from here. The file itself is never written; WriteTo writes the
// edited image to another file.
//
// A write that fails (out of bounds) latches a failure: an image that did
// not take every change it was given is half-edited, and WriteTo refuses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klarix::hive {

class HiveImage {
public:
    explicit HiveImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t Size() const { return bytes_.size(); }
    const std::uint8_t* Data() const { return bytes_.data(); }
    bool Changed() const { return changed_; }

    // False if [at, at + n) is not inside the image.
    bool Read(std::uint64_t at, void* out, std::size_t n) const;
    bool Write(std::uint64_t at, const void* data, std::size_t n);
    // Lengthens the image by `n` zero bytes.
    void Grow(std::uint64_t n);

    bool U32(std::uint64_t at, std::uint32_t* v) const;
    bool U16(std::uint64_t at, std::uint16_t* v) const;
    bool PutU32(std::uint64_t at, std::uint32_t v);
    bool PutU16(std::uint64_t at, std::uint16_t v);

    // Marks the image as not to be written, with the reason; the first
    // reason stays.
    void Fail(const std::string& why);
    bool Failed() const { return !failure_.empty(); }
    const std::string& Failure() const { return failure_; }

    // Writes the whole edited image to `out` from its start; refused once a
    // failure is latched.
    bool WriteTo(int out, std::string* error) const;

private:
    bool InBounds(std::uint64_t at, std::size_t n) const {
        return at <= bytes_.size() && n <= bytes_.size() - at;
    }
    std::vector<std::uint8_t> bytes_;
    bool changed_ = false;
    std::string failure_;
};

// The whole of an open file, from its start, in one buffer: the primary's
// bytes as read, before anything looks at them.
bool ReadWholeFile(int fd, std::uint64_t size, std::vector<std::uint8_t>* bytes);

}  // namespace klarix::hive
