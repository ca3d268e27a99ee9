#include "key_identity.h"

#include "folded_name.h"
#include "key_path.h"

namespace klarix {

KeyIdentity IdentifyKey(RegKey root, std::string_view path, std::uint32_t view) {
    return KeyIdentity{root, FoldedName(JoinedKeyPath("", path)), view};
}

std::string JoinedKeyPath(std::string_view parent, std::string_view subkey) {
    std::string joined;
    for (const std::string_view part : KeyPathComponents(parent)) {
        if (!joined.empty()) joined += '\\';
        joined += part;
    }
    for (const std::string_view part : KeyPathComponents(subkey)) {
        if (!joined.empty()) joined += '\\';
        joined += part;
    }
    return joined;
}

}  // namespace klarix
