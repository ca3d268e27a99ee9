// Runs the whole repair pass once on the real registry, as the Fix command
// does after its quick check, over the Run keys of the system it runs on. The Wine test plants the damage, runs this and
// reads the registry back with Wine's own reg.exe.
#include "repair_pass.h"
#include "win32_registry.h"
#include "win32_system.h"

int main() {
    klarix::Win32Registry registry;
    klarix::RepairScope scope;
    scope.autorun = klarix::LiveAutorunLayout();
    klarix::RepairRegistry(registry, nullptr, scope);
    return 0;
}
