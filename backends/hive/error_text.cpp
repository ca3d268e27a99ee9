/*
 * Wraps strerror, but catches 0 first, which strerror would describe as success.
 */
#include "error_text.h"

#include <cerrno>
#include <cstring>

namespace klarix::hive {

std::string ErrorText(int error) {
    return error ? std::strerror(error) : "unknown error";
}

std::string ErrnoText() {
    return ErrorText(errno);
}

}  // namespace klarix::hive
