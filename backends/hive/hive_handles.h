// The offline registry's open keys: the handle each open hands out, what it
// opened with which access, and what the last enumeration through it handed
// out (so that a value enumerated can be addressed by the very name given).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "hive_key.h"
#include "registry_access.h"

namespace klarix::hive {

struct NodeValues;

class HandleTable {
public:
    struct Open {
        HiveKey key;
        std::uint32_t access = 0;
    };
    // What the last enumeration on a handle handed out.
    struct Enumerated {
        const NodeValues* values = nullptr;
        std::size_t pos = 0;
        std::string name;  // the 8-bit name handed out
    };

    RegKey Add(HiveKey key, std::uint32_t access);
    // Null if `handle` is not open.
    const Open* Find(RegKey handle) const;
    // False if `handle` was not open.
    bool Close(RegKey handle);
    int Count() const { return static_cast<int>(handles_.size()); }

    void NoteEnumerated(RegKey handle, Enumerated enumerated);
    // Null if nothing was enumerated on `handle` since the last Forget.
    const Enumerated* LastEnumerated(RegKey handle) const;
    // Forgets every enumeration, before the value lists they point into go.
    void ForgetEnumerations() { enumerated_.clear(); }

private:
    std::map<RegKey, Open> handles_;
    std::map<RegKey, Enumerated> enumerated_;
    RegKey next_ = 0x1000;
};

}  // namespace klarix::hive
