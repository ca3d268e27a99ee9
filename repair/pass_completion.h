// Whether the repair pass did all it set out to do: every key it should
// examine examined, every change it should make made. The dialog tells the
// user when it did not, since its first message reports the quick check only.
#pragma once

#include "repair_pass.h"

namespace klarix {

// Watches one pass (as its observer) for anything it had to leave: a key
// that is there but could not be opened, a value that could not be read, a
// write or deletion that failed, a marked Run value its name does not
// address, a walk over a Run key that stopped short, a key reached through a
// registry link (left alone, never followed). A key or value that
// does not exist is no such failure: the pass leaves those alone by design.
class PassCompletion : public RepairObserver {
public:
    void PolicyChecked(PolicyOutcome outcome, const PolicyDetail& detail) override;
    void CommandKeyChecked(const CommandKeyRepair& row, RestoreOutcome outcome,
                           const RestoreDetail& detail) override;
    void StartingUserPolicyChecked(const char* sid, PolicyOutcome outcome,
                                   const PolicyDetail& detail) override;
    void StartingUserClassesKeyChecked(const char* sid, const CommandKeyRepair& row,
                                       RestoreOutcome outcome,
                                       const RestoreDetail& detail) override;
    void AutorunKeyNotOpened(RegStatus status) override;
    void AutorunValueMarked(const char* name, const std::uint8_t* data, std::uint32_t size,
                            RegStatus deleteStatus) override;
    void AutorunValueNotAddressable(const char* name, const std::uint8_t* data, std::uint32_t size,
                                    std::uint32_t type) override;
    void AutorunWalkEnded(const AutorunWalkResult& result) override;

    // True until the pass reports something it had to leave.
    bool Complete() const { return complete_; }

private:
    void ObserveCommandKey(RestoreOutcome outcome, const RestoreDetail& detail);
    void ObservePolicy(PolicyOutcome outcome, const PolicyDetail& detail);
    bool complete_ = true;
};

}  // namespace klarix
