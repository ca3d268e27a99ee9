/*
 * Takes each name from hivex as a length and a separate buffer, then converts exactly that many
 * bytes to UTF-16.
 */
#include "hivex_names.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "code_page_1252.h"

namespace klarix::hive {

bool KeyName(hive_h* h, hive_node_h node, std::u16string* name) {
    // A length of 0 can mean an empty name or a failure; errno, cleared first, tells them apart.
    errno = 0;
    const std::size_t length = hivex_node_name_len(h, node);
    if (length == 0 && errno != 0) return false;
    HivexOwned<char> utf8(hivex_node_name(h, node));
    return utf8 && WideFromUtf8(std::string_view(utf8.get(), length), name);
}

bool ValueName(hive_h* h, hive_value_h value, std::u16string* name) {
    errno = 0;
    const std::size_t length = hivex_value_key_len(h, value);
    if (length == 0 && errno != 0) return false;
    HivexOwned<char> utf8(hivex_value_key(h, value));
    return utf8 && WideFromUtf8(std::string_view(utf8.get(), length), name);
}

std::uint32_t TypeNumber(const hive_type& type) {
    std::uint32_t number = 0;
    // Copies the smaller of the two sizes, so neither object is overrun.
    std::memcpy(&number, &type, sizeof number < sizeof type ? sizeof number : sizeof type);
    return number;
}

}  // namespace klarix::hive
