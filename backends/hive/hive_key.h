// A key of the offline registry as an open finds it: which space it lies in,
// which hive and record hold it, and the path that maps it onto another hive.
#pragma once

#include <hivex.h>

#include <string>
#include <vector>

#include "registry_access.h"

namespace klarix::hive {

class HiveFile;

enum class Space {
    Machine,  // HKEY_LOCAL_MACHINE itself: no hive of its own, no values
    Hive,     // a key of one hive, reached below HKLM\Software or HKCU
    Classes,  // a key reached below HKEY_CLASSES_ROOT: the merged view
};

struct HiveKey {
    Space space = Space::Machine;
    HiveFile* hive = nullptr;
    hive_node_h node = 0;
    std::vector<std::u16string> classesPath;  // Classes only: the path below HKCR
    // Keys of NTUSER.DAT: the path below HKEY_CURRENT_USER, whose
    // Software\Classes is the user's UsrClass.dat, as Windows links it.
    std::vector<std::u16string> userPath;
};

inline bool IsRoot(RegKey key) {
    return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine;
}

}  // namespace klarix::hive
