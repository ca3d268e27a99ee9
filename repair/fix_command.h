// The one action the user takes: check the executable files' open command,
// say whether it needed repair, then run the whole repair.
#pragma once

#include "command_key_repair.h"
#include "registry_access.h"
#include "repair_pass.h"

namespace klarix {

inline constexpr char kMessageNotRequired[] =
    "Registry modification is not required! Install Arvane Antivirus trial version and scan "
    "your system for worm components.";
inline constexpr char kMessageFixed[] =
    "Registry entries fixed successfully. Install Arvane Antivirus trial version and scan your "
    "system for worm components.";
inline constexpr char kMessageWriteFailed[] =
    "Unable to change \"exefile\\shell\\open\\command\\[Default]\"";

// The message for the quick check's outcome, or null where nothing is shown.
const char* FixMessageFor(RestoreOutcome outcome);

// Shows one message modally and returns when the user has dismissed it.
class FixMessageBox {
public:
    virtual ~FixMessageBox() = default;
    virtual void Show(const char* text) = 0;
};

// The quick check's outcome, for callers that report more than the box.
RestoreOutcome OnFix(RegistryAccess& registry, FixMessageBox& box,
                     RepairObserver* observer = nullptr, const RepairScope& scope = {});

}  // namespace klarix
