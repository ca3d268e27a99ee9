#include "whole_value.h"

#include <new>

namespace klarix {

namespace {

// A value that grows between two reads this often is read no further.
constexpr int kMostReadAttempts = 8;

}  // namespace

RegStatus WholeValue::Read(RegistryAccess& registry, RegKey key, const char* name) {
    data_.reset();
    size_ = 0;
    std::uint32_t size = 0;
    RegStatus status = registry.QueryValue(key, name, &type_, nullptr, &size);
    if (status != kErrorSuccess && status != kErrorMoreData) return status;
    for (int attempt = 0; attempt < kMostReadAttempts; ++attempt) {
        if (size >= kLargestValueBytes) return kErrorOutOfMemory;
        // One byte more than asked for keeps the buffer non-empty.
        const std::uint32_t capacity = size + 1;
        data_.reset(new (std::nothrow) std::uint8_t[capacity]());
        if (!data_) return kErrorOutOfMemory;
        std::uint32_t got = capacity;
        status = registry.QueryValue(key, name, &type_, data_.get(), &got);
        if (status == kErrorSuccess) {
            size_ = got <= capacity ? got : capacity;
            return status;
        }
        data_.reset();
        if (status != kErrorMoreData) return status;
        size = got > size ? got : size * 2 + 16;
    }
    return status;
}

}  // namespace klarix
