/*
 * Copies a value's data and name into the caller's buffers, which differ when too small: data is
 * withheld and its full length reported, while a name is cut short and its count kept.
 */
#include "value_hand_out.h"

#include <cstring>

namespace klarix {

RegStatus HandOutData(std::uint32_t type, const std::uint8_t* value, std::uint32_t length,
                      std::uint8_t* data, std::uint32_t* size) {
    RegStatus status = kErrorSuccess;
    if (data) {
        if (length > *size) {
            status = kErrorMoreData;
        } else if (length > 0) {
            std::memcpy(data, value, length);
            if (IsStringType(type) && length < *size && data[length - 1] != 0) data[length] = 0;
        }
    }
    if (size) *size = length;
    return status;
}

RegStatus HandOutName(std::string_view value, char* name, std::uint32_t* chars) {
    const auto length = static_cast<std::uint32_t>(value.size());
    // Equal is already too long, as the terminator needs a place: a 3-character name takes a
    // capacity of 4.
    if (length >= *chars) {
        if (*chars) {
            std::memcpy(name, value.data(), *chars - 1);
            name[*chars - 1] = '\0';
        }
        return kErrorMoreData;
    }
    std::memcpy(name, value.data(), length);
    name[length] = '\0';
    *chars = length;
    return kErrorSuccess;
}

}  // namespace klarix
