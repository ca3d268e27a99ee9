// The Fix command's message box for runs that only look at the registry
// afterwards: it shows nothing.
#pragma once

#include "fix_command.h"

namespace klarix::testing {

class SilentBox : public FixMessageBox {
public:
    void Show(const char* /*text*/) override {}
};

}  // namespace klarix::testing
