// The registry of a Windows installation that is not running, read from and
// written to its hive files through hivex.
//
// The roots are mapped the way Windows maps them:
//   HKEY_LOCAL_MACHINE\Software  the SOFTWARE hive's root (every other key
//                                below HKEY_LOCAL_MACHINE: not found);
//   HKEY_CURRENT_USER            the root of one profile's NTUSER.DAT, but for
//                                its Software\Classes, which is the profile's
//                                UsrClass.dat (Windows links the two);
//   HKEY_CLASSES_ROOT            that profile's UsrClass.dat over SOFTWARE's
//                                Classes key: a key present in the user's
//                                classes is the user's key, whether or not the
//                                machine has one too, and reads and writes
//                                through it go to the user's hive alone (as on
//                                a running system, where the user's key hides
//                                the machine's). A key only the machine has is
//                                the machine's, for reading and writing.
//
// Names and string data are converted at the boundary as the 8-bit functions
// convert them on an English Windows (code page 1252). Changes are kept in
// memory until ApplyChanges; every value the caller does not change keeps its
// type and every byte when its key's value list is written back. A change
// that would force a value to be stored in a form Windows would misread
// (data over 16,344 bytes in a hive that needs big-data cells, which hivex
// cannot write), that would lose a value hivex cannot read, or that would
// rename a value whose name holds a NUL (hivex writes names only up to it)
// is refused with an error status, and nothing in that key changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hive_file.h"
#include "registry_access.h"

namespace klarix::hive {

// The hives of one profile's view. Any of them may be missing.
struct HiveSet {
    HiveFile* software = nullptr;
    HiveFile* ntuser = nullptr;
    HiveFile* usrclass = nullptr;
};

class HiveRegistry : public RegistryAccess {
public:
    explicit HiveRegistry(HiveSet hives);
    ~HiveRegistry() override;
    HiveRegistry(const HiveRegistry&) = delete;
    HiveRegistry& operator=(const HiveRegistry&) = delete;

    // --- RegistryAccess. ---
    RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* out) override;
    RegStatus QueryValue(RegKey handle, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) override;
    RegStatus SetValue(RegKey handle, const char* name, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t size) override;
    RegStatus EnumValue(RegKey handle, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override;
    RegStatus DeleteValue(RegKey handle, const char* name) override;
    RegStatus CloseKey(RegKey handle) override;

    // --- Beyond the contract. ---
    // Offline there is no current user: the repair runs once per profile,
    // each time with that profile's NTUSER.DAT and UsrClass.dat. Changes
    // already made stay visible. False while a key is open.
    bool SelectProfile(HiveFile* ntuser, HiveFile* usrclass);
    // Forgets the subkeys read so far, for keys added to a hive other than
    // through this registry (which never adds one).
    void ForgetSubkeys();
    // True if a value of this hive was changed since it was opened.
    bool HasChanges(const HiveFile& hive) const;
    // Writes every changed key's value list into the hive's memory image.
    // On failure the image may be half-written and must not be committed.
    bool ApplyChanges(HiveFile& hive, std::string* error);
    int OpenHandleCount() const { return static_cast<int>(handles_.size()); }

    struct Key;
    struct NodeValues;
    class Children;

private:
    RegStatus Resolve(RegKey handle, Key* key, std::uint32_t* access) const;
    // OpenKey's three cases.
    RegStatus OpenInClasses(const std::vector<std::u16string>& full, Key* target);
    RegStatus OpenBelowMachine(const std::vector<std::u16string>& parts, Key* target);
    RegStatus OpenInHive(const Key& parent, const std::vector<std::u16string>& parts, Key* target);
    NodeValues* Values(const Key& key, RegStatus* status);
    RegStatus CheckPreservable(const Key& key, NodeValues& values);

    HiveSet hives_;
    std::map<RegKey, std::pair<std::unique_ptr<Key>, std::uint32_t>> handles_;
    RegKey nextHandle_ = 0x1000;
    std::map<std::pair<const HiveFile*, std::size_t>, std::unique_ptr<NodeValues>> values_;
    std::unique_ptr<Children> children_;
};

}  // namespace klarix::hive
