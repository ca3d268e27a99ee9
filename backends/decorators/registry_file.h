// The backup: a registry file in the REGEDIT4 format, which regedit (and
// Wine's regedit /s) imports. Each replaced or deleted value is written with
// its exact type and bytes, so that importing the file undoes the repair.
//
// REGEDIT4 rather than version 5: its strings and hex(N) string data are
// 8-bit, the form in which the repair reads every value, so the bytes go
// back exactly as they were read. A plain "text" form is used only for a
// REG_SZ whose bytes are printable ASCII ending in one NUL; everything else
// is written as hex(N): with the type's number.
//
// One thing no registry file can carry: regedit ends every string value it
// imports with a NUL, so a string stored without one comes back with one.
// Such an entry is preceded by a comment saying so.
#pragma once

#include <string>

#include "backed_up_registry.h"
#include "backup_file.h"
#include "captured_change.h"

namespace klarix::decorators {

inline constexpr char kRegistryFileHeader[] = "REGEDIT4\r\n";

// The lines that restore one value (a key line, then the value line), or
// false if the value cannot be written in a registry file (a name with a
// line break or a NUL in it, or a key path with one).
bool FormatRegistryEntry(const CapturedValue& value, std::string* out);

// Writes the backup as the repair goes: the header when opened, then each
// entry before its change, flushed at once, so that whatever happens next
// the file holds every change that was made.
class RegistryFileWriter : public BackupSink {
public:
    RegistryFileWriter() = default;
    RegistryFileWriter(const RegistryFileWriter&) = delete;
    RegistryFileWriter& operator=(const RegistryFileWriter&) = delete;
    ~RegistryFileWriter() override;

    // Creates (or replaces) the file and writes the header. On failure the
    // reason is in `error`.
    bool Open(const std::string& path, std::string* error);
    bool Append(const CapturedValue& value) override;
    bool Close();

private:
    bool Write(const std::string& text);
    BackupFile file_;
    int entries_ = 0;
};

}  // namespace klarix::decorators
