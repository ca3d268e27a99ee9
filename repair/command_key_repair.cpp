#include "command_key_repair.h"

#include <cstring>

#include "registry_text.h"

namespace klarix {

namespace {

// The shell reads an open command only as a string, expanded or not: the
// right bytes under any other type leave the command broken.
bool IsShellCommandType(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz;
}

}  // namespace

RestoreOutcome RestoreCommandKey(RegistryAccess& registry, RegKey root, const char* path,
                                 const char* expected, RestoreDetail* detail) {
    RestoreDetail local;
    RestoreDetail& seen = detail ? *detail : local;
    seen = RestoreDetail{};

    OpenedKey key(registry);
    seen.openStatus = key.Open(root, path, kKeyAllAccess);
    if (seen.openStatus != kErrorSuccess) return RestoreOutcome::NotOpened;

    std::uint32_t size = kCommandReadCapacity;
    seen.readStatus = registry.QueryValue(key.Handle(), "", &seen.type, seen.data, &size);
    seen.size = size;
    bool differs = true;
    if (seen.readStatus == kErrorSuccess) {
        // A registry that reports more than it was given room for is not trusted.
        if (size > kCommandReadCapacity) seen.size = size = kCommandReadCapacity;
        differs = !IsShellCommandType(seen.type) || !BoundedTextEquals(seen.data, size, expected);
    } else if (seen.readStatus != kErrorMoreData) {
        return RestoreOutcome::NotRead;
    }
    // A value too long to read cannot be either expected command line: it is
    // replaced like any other that differs, or a long hijack would survive.
    if (!differs) return RestoreOutcome::AlreadyCorrect;

    const auto length = static_cast<std::uint32_t>(std::strlen(expected));
    seen.writeStatus = registry.SetValue(
        key.Handle(), "", kRegSz, reinterpret_cast<const std::uint8_t*>(expected), length + 1);
    return seen.writeStatus == kErrorSuccess ? RestoreOutcome::Restored
                                             : RestoreOutcome::WriteFailed;
}

}  // namespace klarix
