// The application title: the executable's file name without its extension.
// Portable so that the rule is tested on any host.
#pragma once

#include <cstddef>

namespace klarix {

// Writes the title for the program at `modulePath` into `title` (capacity
// bytes, always terminated). Both '\\' and '/' end a directory; the extension
// is what follows the file name's last '.', and a dot in a directory name is
// not one.
void ApplicationTitleFromPath(const char* modulePath, char* title, std::size_t capacity);

}  // namespace klarix
