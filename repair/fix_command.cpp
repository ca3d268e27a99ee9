#include "fix_command.h"

namespace klarix {

const char* FixMessageFor(RestoreOutcome outcome) {
    switch (outcome) {
        case RestoreOutcome::AlreadyCorrect: return kMessageNotRequired;
        case RestoreOutcome::Restored: return kMessageFixed;
        case RestoreOutcome::WriteFailed: return kMessageWriteFailed;
        case RestoreOutcome::NotOpened:
        case RestoreOutcome::NotRead: break;
    }
    return nullptr;
}

RestoreOutcome OnFix(RegistryAccess& registry, FixMessageBox& box, RepairObserver* observer,
                     const RepairScope& scope) {
    // The key is closed again before the box is shown.
    // The detail is only filled for an observer; the calls are the same either way.
    RestoreDetail detail;
    const RestoreOutcome outcome =
        RestoreCommandKey(registry, kExecutableFilesRow, observer ? &detail : nullptr);
    if (observer) observer->QuickCheckDone(kExecutableFilesRow, outcome, detail);
    if (const char* message = FixMessageFor(outcome)) box.Show(message);
    RepairRegistry(registry, observer, scope);
    return outcome;
}

}  // namespace klarix
