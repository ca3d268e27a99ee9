// Runs the whole repair pass once on the real registry, as the Fix command
// does after its quick check. The Wine test plants the damage, runs this and
// reads the registry back with Wine's own reg.exe.
#include "repair_pass.h"
#include "win32_registry.h"

int main() {
    klarix::Win32Registry registry;
    klarix::RepairRegistry(registry);
    return 0;
}
