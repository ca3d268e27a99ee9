#include "repair_pass.h"

#include <cstring>
#include <memory>
#include <new>

#include "registry_text.h"

namespace klarix {

namespace {

// A value name is at most 16,383 characters; in a multi-byte code page each
// may take two bytes in the 8-bit form.
constexpr std::uint32_t kLargestNameChars = 2 * 16383 + 1;

// Bounds the walk over a key that another process keeps growing, or that
// re-creates a value as fast as it is deleted: the dialog must come back.
constexpr std::uint32_t kMostAutorunSteps = 1u << 20;

// A fit retried this often and still reported too small means the value
// keeps growing under us; it is passed over rather than chased.
constexpr int kMostRefetches = 4;

struct EnumeratedValue {
    RegStatus status = kErrorSuccess;
    std::uint32_t type = kRegNone;
    const char* name = nullptr;
    std::uint32_t nameChars = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t dataSize = 0;
};

// Fetches the value at `index` whatever its size. Small values (the usual
// case) are read into the fixed buffers; one that does not fit is read again
// into buffers as large as the registry says it needs.
class ValueFetcher {
public:
    EnumeratedValue Fetch(RegistryAccess& registry, RegKey key, std::uint32_t index) {
        EnumeratedValue value;
        std::uint32_t nameChars = kAutorunNameCapacity;
        std::uint32_t dataSize = kAutorunDataCapacity;
        value.status = registry.EnumValue(key, index, smallName_, &nameChars, &value.type,
                                          smallData_, &dataSize);
        if (value.status == kErrorSuccess) {
            return Bounded(value, smallName_, kAutorunNameCapacity, nameChars, smallData_,
                           kAutorunDataCapacity, dataSize);
        }
        // The failed call's buffers are not used: only the size it asked for.
        std::uint32_t wanted = dataSize > kAutorunDataCapacity ? dataSize : kAutorunDataCapacity;
        for (int attempt = 0; value.status == kErrorMoreData && attempt < kMostRefetches;
             ++attempt) {
            if (!Reserve(wanted)) return value;
            nameChars = kLargestNameChars;
            dataSize = bigDataCapacity_;
            value.status = registry.EnumValue(key, index, bigName_.get(), &nameChars, &value.type,
                                              bigData_.get(), &dataSize);
            if (value.status == kErrorSuccess) {
                return Bounded(value, bigName_.get(), kLargestNameChars, nameChars, bigData_.get(),
                               bigDataCapacity_, dataSize);
            }
            wanted = dataSize > bigDataCapacity_ ? dataSize : bigDataCapacity_ * 2;
        }
        return value;
    }

    // True if the value read again by `value.name`, on the same handle and
    // with room for one byte more than the enumeration returned, has the
    // same type and the same bytes: the name then addresses the value that
    // was examined, and deleting by it deletes that value.
    bool AddressedByName(RegistryAccess& registry, RegKey key, const EnumeratedValue& value) {
        // A NUL inside the name would cut it short in the 8-bit functions.
        if (std::strlen(value.name) != value.nameChars) return false;
        const std::uint32_t capacity = value.dataSize + 1;
        std::uint8_t* buffer = smallCheck_;
        if (capacity > sizeof smallCheck_) {
            if (capacity > bigCheckCapacity_ || !bigCheck_) {
                bigCheck_.reset(new (std::nothrow) std::uint8_t[capacity]);
                bigCheckCapacity_ = bigCheck_ ? capacity : 0;
                if (!bigCheck_) return false;
            }
            buffer = bigCheck_.get();
        }
        std::uint32_t type = kRegNone;
        std::uint32_t size = capacity;
        if (registry.QueryValue(key, value.name, &type, buffer, &size) != kErrorSuccess) {
            return false;
        }
        return type == value.type && size == value.dataSize &&
               (size == 0 || std::memcmp(buffer, value.data, size) == 0);
    }

private:
    // Keeps the reported sizes inside the buffers, whatever the registry said,
    // and makes sure the name is terminated inside its buffer.
    static EnumeratedValue Bounded(EnumeratedValue value, char* name, std::uint32_t nameCapacity,
                                   std::uint32_t nameChars, const std::uint8_t* data,
                                   std::uint32_t dataCapacity, std::uint32_t dataSize) {
        if (nameChars >= nameCapacity) nameChars = nameCapacity - 1;
        name[nameCapacity - 1] = '\0';
        value.name = name;
        value.nameChars = nameChars;
        value.data = data;
        value.dataSize = dataSize > dataCapacity ? dataCapacity : dataSize;
        return value;
    }

    bool Reserve(std::uint32_t dataCapacity) {
        if (!bigName_) {
            bigName_.reset(new (std::nothrow) char[kLargestNameChars]);
            if (!bigName_) return false;
        }
        if (dataCapacity > bigDataCapacity_ || !bigData_) {
            bigData_.reset(new (std::nothrow) std::uint8_t[dataCapacity]);
            bigDataCapacity_ = bigData_ ? dataCapacity : 0;
            if (!bigData_) return false;
        }
        return true;
    }

    char smallName_[kAutorunNameCapacity] = {};
    std::uint8_t smallData_[kAutorunDataCapacity] = {};
    std::unique_ptr<char[]> bigName_;
    std::unique_ptr<std::uint8_t[]> bigData_;
    std::uint32_t bigDataCapacity_ = 0;
    std::uint8_t smallCheck_[kAutorunDataCapacity + 1] = {};
    std::unique_ptr<std::uint8_t[]> bigCheck_;
    std::uint32_t bigCheckCapacity_ = 0;
};

}  // namespace

// The Run keys each layout purges, in order.
namespace {

constexpr AutorunKey kOneViewAutorunKeys[] = {
    {kAutorunKeyPath, 0, RegistryView::Bits32},
};
// A 32-bit process on 64-bit Windows: its own view, then the native one.
// Naming its own view changes nothing for a 32-bit process; it only lets the
// layers above tell the two keys apart.
constexpr AutorunKey kWow64AutorunKeys[] = {
    {kAutorunKeyPath, kKeyWow64_32Key, RegistryView::Bits32},
    {kAutorunKeyPath, kKeyWow64_64Key, RegistryView::Bits64},
};
// A 64-bit installation's SOFTWARE hive, offline: the 32-bit programs' Run
// key is a key of its own under Wow6432Node.
constexpr AutorunKey kOfflineWow6432NodeAutorunKeys[] = {
    {kAutorunKeyPath, 0, RegistryView::Bits64},
    {kOfflineWow64AutorunKeyPath, 0, RegistryView::Bits32},
};

}  // namespace

std::span<const AutorunKey> AutorunKeysOf(AutorunLayout layout) {
    switch (layout) {
        case AutorunLayout::OneView: return kOneViewAutorunKeys;
        case AutorunLayout::Wow64: return kWow64AutorunKeys;
        case AutorunLayout::OfflineWow6432Node: return kOfflineWow6432NodeAutorunKeys;
    }
    return kOneViewAutorunKeys;
}

AutorunLayout OfflineAutorunLayout(RegistryAccess& registry) {
    OpenedKey key(registry);
    return key.Open(kHkeyLocalMachine, kWow64SoftwarePath, kKeyQueryValue) == kErrorSuccess
               ? AutorunLayout::OfflineWow6432Node
               : AutorunLayout::OneView;
}

PolicyOutcome ResetRegistryToolsPolicy(RegistryAccess& registry, PolicyDetail* detail, RegKey root,
                                       const char* path, bool readLongValueWhole) {
    PolicyDetail local;
    PolicyDetail& seen = detail ? *detail : local;
    seen = PolicyDetail{};

    OpenedKey key(registry);
    seen.openStatus = key.Open(root, path, kKeyQueryValue | kKeySetValue);
    if (seen.openStatus != kErrorSuccess) return PolicyOutcome::NotOpened;

    std::uint32_t size = kPolicyReadCapacity;
    seen.readStatus =
        registry.QueryValue(key.Handle(), kPolicyValueName, &seen.type, seen.data, &size);
    if (seen.readStatus == kErrorMoreData && readLongValueWhole && detail) {
        seen.wholeStatus = seen.whole.Read(registry, key.Handle(), kPolicyValueName);
    }
    if (seen.readStatus != kErrorSuccess) return PolicyOutcome::NotRead;
    if (size > kPolicyReadCapacity) size = kPolicyReadCapacity;
    seen.size = size;

    std::uint32_t number = 0;
    std::memcpy(&number, seen.data, sizeof number);
    if (number == 0) return PolicyOutcome::AlreadyZero;

    const std::uint8_t zeros[kPolicyReadCapacity] = {};
    seen.writeStatus = registry.SetValue(key.Handle(), kPolicyValueName, seen.type, zeros, size);
    return seen.writeStatus == kErrorSuccess ? PolicyOutcome::Cleared : PolicyOutcome::WriteFailed;
}

void PurgeAutorunEntries(RegistryAccess& registry, RepairObserver* observer,
                         const AutorunKey& autorun) {
    if (observer) observer->AutorunKeyBegun(autorun);
    OpenedKey key(registry);
    const RegStatus opened =
        key.Open(kHkeyLocalMachine, autorun.path, kKeyAllAccess | autorun.viewRights);
    if (opened != kErrorSuccess) {
        if (observer) observer->AutorunKeyNotOpened(opened);
        return;
    }

    ValueFetcher fetcher;
    AutorunWalkResult walk;
    walk.end = AutorunWalkEnd::StepBound;
    std::uint32_t index = 0;
    for (; walk.steps < kMostAutorunSteps; ++walk.steps) {
        const EnumeratedValue value = fetcher.Fetch(registry, key.Handle(), index);
        if (value.status == kErrorMoreData) {  // kept growing past every refetch
            ++walk.passedOver;
            ++index;
            continue;
        }
        if (value.status != kErrorSuccess) {
            walk.end = value.status == kErrorNoMoreItems ? AutorunWalkEnd::EndOfList
                                                         : AutorunWalkEnd::Failed;
            walk.status = value.status;
            break;
        }

        if (BoundedTextContains(value.data, value.dataSize, kAutorunMarker)) {
            // The enumeration's 8-bit name may stand for another value (a name
            // outside the code page, a twin differing in case): delete only
            // when the name reads back as the value just judged.
            if (!fetcher.AddressedByName(registry, key.Handle(), value)) {
                if (observer) {
                    observer->AutorunValueNotAddressable(value.name, value.data, value.dataSize,
                                                         value.type);
                }
                ++index;
                continue;
            }
            const RegStatus deleted = registry.DeleteValue(key.Handle(), value.name);
            if (observer)
                observer->AutorunValueMarked(value.name, value.data, value.dataSize, deleted);
            // The values behind a deleted one move down: look at this index again.
            if (deleted == kErrorSuccess) continue;
        }
        ++index;
    }
    if (walk.end == AutorunWalkEnd::StepBound) walk.status = kErrorSuccess;
    if (observer) observer->AutorunWalkEnded(walk);
}

void RepairRegistry(RegistryAccess& registry, RepairObserver* observer, const RepairScope& scope) {
    const bool readWhole = observer && observer->WantsLongPolicyValueWhole();
    PolicyDetail policy;
    const PolicyOutcome policyOutcome =
        ResetRegistryToolsPolicy(registry, &policy, kHkeyCurrentUser, kPolicyKeyPath, readWhole);
    if (observer) observer->PolicyChecked(policyOutcome, policy);
    if (scope.startingUserSid) {
        char path[kMostSidChars + sizeof kPolicyKeyPath + 2];
        if (UserPolicyKeyPath(scope.startingUserSid, path, sizeof path)) {
            const PolicyOutcome outcome =
                ResetRegistryToolsPolicy(registry, &policy, kHkeyUsers, path, readWhole);
            if (observer) observer->StartingUserPolicyChecked(scope.startingUserSid, outcome, policy);
        }
    }

    RestoreDetail detail;
    for (const CommandKeyRepair& row : kRepairTable) {
        const RestoreOutcome outcome = RestoreCommandKey(registry, row, &detail);
        if (observer) observer->CommandKeyChecked(row, outcome, detail);
    }
    if (scope.startingUserSid) {
        char path[kMostSidChars + sizeof kUserClassesSuffix + 64];
        for (std::size_t i = 0; i < kClassesRootRows; ++i) {
            const CommandKeyRepair& row = kRepairTable[i];
            if (!UserClassesKeyPath(scope.startingUserSid, row, path, sizeof path)) continue;
            const RestoreOutcome outcome =
                RestoreCommandKey(registry, kHkeyUsers, path, row.expected, &detail);
            if (observer)
                observer->StartingUserClassesKeyChecked(scope.startingUserSid, row, outcome,
                                                        detail);
        }
    }

    for (const AutorunKey& autorun : AutorunKeysOf(scope.autorun)) {
        PurgeAutorunEntries(registry, observer, autorun);
    }
}

bool UserClassesKeyPath(const char* sid, const CommandKeyRepair& row, char* path,
                        std::size_t capacity) {
    const std::size_t sidChars = std::strlen(sid);
    const std::size_t suffixChars = sizeof kUserClassesSuffix - 1;
    const std::size_t rowChars = std::strlen(row.path);
    if (sidChars == 0 || sidChars > kMostSidChars ||
        sidChars + suffixChars + 1 + rowChars + 1 > capacity) {
        return false;
    }
    // Each piece is copied with its terminator, which the next overwrites.
    std::memcpy(path, sid, sidChars + 1);
    std::memcpy(path + sidChars, kUserClassesSuffix, suffixChars + 1);
    path[sidChars + suffixChars] = '\\';
    std::memcpy(path + sidChars + suffixChars + 1, row.path, rowChars + 1);
    return true;
}

bool UserPolicyKeyPath(const char* sid, char* path, std::size_t capacity) {
    const std::size_t sidChars = std::strlen(sid);
    const std::size_t needed = sidChars + 1 + sizeof kPolicyKeyPath;
    if (sidChars == 0 || sidChars > kMostSidChars || needed > capacity) return false;
    // No printf here: in the dialog program it would bring in a formatter
    // larger than the rest of the repair.
    std::memcpy(path, sid, sidChars + 1);
    path[sidChars] = '\\';
    std::memcpy(path + sidChars + 1, kPolicyKeyPath, sizeof kPolicyKeyPath);
    return true;
}

}  // namespace klarix
