// The bytes of one hive as an edit sees them: the whole file, read once into
// memory, with bins added at the end. Every read of the hive's cells is
// served from here. The file itself is never written; WriteTo writes the
// edited image to another file.
//
// A write that fails (out of bounds) latches a failure: an image that did
// not take every change it was given is half-edited, and WriteTo refuses it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace klarix::hive {

void* AllocateHiveMemory(std::size_t bytes);

// Bytes that are about to be read over are not cleared first: for a big hive
// that is one pass over its memory saved.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    // Allocators convert implicitly between their rebinds, as containers expect.
    template <typename U>
    // cppcheck-suppress noExplicitConstructor
    UnclearedAllocator(const UnclearedAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
    // A big hive's bytes in huge pages where the system offers them: far
    // fewer page faults as it is read in.
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateHiveMemory(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using HiveBytes = std::vector<std::uint8_t, UnclearedAllocator<std::uint8_t>>;

class HiveImage {
public:
    explicit HiveImage(HiveBytes bytes) : bytes_(std::move(bytes)) {}
    explicit HiveImage(const std::vector<std::uint8_t>& bytes)
        : bytes_(bytes.begin(), bytes.end()) {}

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
    HiveBytes bytes_;
    bool changed_ = false;
    std::string failure_;
};

// The whole of an open file, from its start, in one buffer: the primary's
// bytes as read, before anything looks at them.
bool ReadWholeFile(int fd, std::uint64_t size, HiveBytes* bytes);

}  // namespace klarix::hive
