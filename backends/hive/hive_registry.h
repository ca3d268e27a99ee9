// The registry of a Windows installation that is not running: its hive
// files read through hivex, and changed through the cell editor.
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
// memory until ApplyChanges, which makes them in the hive's cells: only the
// values changed are written, every other value keeps its cells byte for
// byte, whatever its form. A hive whose structure is not sound is not
// opened for repair; a hive one of whose keys the editor refuses to change
// is not changed at all.
//
// Its jobs, a file each: opening keys across the hives (hive_key_open.cpp),
// key paths and the walk down them (hive_key_path), the subkeys read
// (hive_subkeys), the open keys (hive_handles), one key's values
// (hive_node_values), reading and changing values (hive_value_reads.cpp,
// hive_value_writes.cpp), and the values changed and their saving
// (hive_changes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hive_changes.h"
#include "hive_file.h"
#include "hive_handles.h"
#include "hive_key.h"
#include "registry_access.h"

namespace klarix::hive {

class SubkeyIndex;
struct ValueEntry;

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
    // Where key root\path is, as an open finds it in the current profile's
    // view (no hive if there is no such key).
    struct KeyLocation {
        const HiveFile* hive = nullptr;
        std::size_t node = 0;
    };
    KeyLocation Locate(RegKey root, const char* path);
    // True if a value of the key was changed since its hive was opened. The
    // answer is the same before and after ApplyChanges has made the change
    // in the hive's cells, and after the hive has been saved or parked: a
    // report may ask at any point.
    bool Changed(const KeyLocation& key) const;
    // True if this hive has changes that ApplyChanges has not made yet.
    bool HasChanges(const HiveFile& hive) const;
    // Makes every change of this hive in its cells (through its editor).
    // On failure the image may be half-edited and must not be committed.
    bool ApplyChanges(HiveFile& hive, std::string* error);
    // Drops what was read of this hive, but its changes, before it is parked.
    void Forget(const HiveFile& hive);
    int OpenHandleCount() const { return handles_.Count(); }

private:
    using Key = HiveKey;
    RegStatus Resolve(RegKey handle, Key* key, std::uint32_t* access) const;
    // OpenKey's three cases.
    RegStatus OpenInClasses(const std::vector<std::u16string>& full, Key* target);
    RegStatus OpenBelowMachine(const std::vector<std::u16string>& parts, Key* target);
    RegStatus OpenInHive(const Key& parent, const std::vector<std::u16string>& parts, Key* target);
    NodeValues* Values(const Key& key, RegStatus* status);
    RegStatus CheckEditable(const Key& key);
    // The value `name` names in this key: the one the last enumeration on
    // this handle handed out under exactly that 8-bit name, if it is still
    // there; otherwise the first whose name matches, as Windows matches.
    ValueEntry* Addressed(RegKey handle, NodeValues& values, const char* name);

    HiveSet hives_;
    HandleTable handles_;
    ChangeCache values_;
    std::unique_ptr<SubkeyIndex> children_;
};

}  // namespace klarix::hive
