/*
 * Normalises separators by joining onto an empty parent, then folds case; `view` is stored as
 * given, unmasked.
 */
#include "key_identity.h"

#include "folded_name.h"
#include "key_path.h"

namespace klarix {

KeyIdentity IdentifyKey(RegKey root, std::string_view path, std::uint32_t view) {
    return KeyIdentity{root, FoldedName(JoinedKeyPath("", path)), view};
}

}  // namespace klarix
