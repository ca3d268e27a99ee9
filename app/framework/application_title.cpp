/*
 * Finds the last separator in one pass, then copies what follows, without its extension, cut to
 * fit.
 */
#include "application_title.h"

#include <cstring>

namespace klarix {

void ApplicationTitleFromPath(const char* modulePath, char* title, std::size_t capacity) {
    if (capacity == 0) return;
    const char* name = modulePath;
    for (const char* p = modulePath; *p; ++p) {
        if (*p == '\\' || *p == '/') name = p + 1;
    }
    std::size_t length = std::strlen(name);
    // Searching from name keeps "tool" whole in "C:\a.b\tool"; a file named ".exe" gives an empty
    // title.
    if (const char* dot = std::strrchr(name, '.')) length = static_cast<std::size_t>(dot - name);
    if (length >= capacity) length = capacity - 1;
    std::memcpy(title, name, length);
    title[length] = '\0';
}

}  // namespace klarix
