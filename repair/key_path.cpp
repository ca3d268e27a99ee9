/*
 * Splits a path into views of the caller's text, which must outlive them, and joins such pieces
 * into a new string.
 */
#include "key_path.h"

namespace klarix {

std::vector<std::string_view> KeyPathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('\\');
        // Without a separator `slash` is npos and this takes the whole rest; `a\\b\` gives `a` and
        // `b`.
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string JoinedKeyPath(std::string_view parent, std::string_view subkey) {
    std::string joined;
    for (const std::string_view path : {parent, subkey}) {
        for (const std::string_view part : KeyPathComponents(path)) {
            // Testing `joined` keeps a separator from leading when `parent` has no components.
            if (!joined.empty()) joined += '\\';
            joined += part;
        }
    }
    return joined;
}

}  // namespace klarix
