#include "pass_completion.h"

namespace klarix {

namespace {

// An open that failed because the key is not there; any other failure
// (access denied, a link the pass will not follow, ...) left a key unexamined.
bool KeyAbsent(RegStatus status) {
    return status == kErrorFileNotFound || status == kErrorPathNotFound;
}

}  // namespace

// The quick check is not watched: the pass looks at its key again, and what
// the pass leaves is what stays.
void PassCompletion::CommandKeyChecked(const CommandKeyRepair& /*row*/, RestoreOutcome outcome,
                                       const RestoreDetail& detail) {
    ObserveCommandKey(outcome, detail);
}

// The user's own class keys are looked for where they may be: one that is
// not there is no failure, one that could not be repaired is.
void PassCompletion::StartingUserClassesKeyChecked(const char* /*sid*/,
                                                   const CommandKeyRepair& /*row*/,
                                                   RestoreOutcome outcome,
                                                   const RestoreDetail& detail) {
    ObserveCommandKey(outcome, detail);
}

void PassCompletion::ObserveCommandKey(RestoreOutcome outcome, const RestoreDetail& detail) {
    switch (outcome) {
        case RestoreOutcome::NotOpened:
            if (!KeyAbsent(detail.openStatus)) complete_ = false;
            break;
        case RestoreOutcome::NotRead:
            if (detail.readStatus != kErrorFileNotFound) complete_ = false;
            break;
        case RestoreOutcome::WriteFailed: complete_ = false; break;
        case RestoreOutcome::AlreadyCorrect:
        case RestoreOutcome::Restored: break;
    }
}

void PassCompletion::PolicyChecked(PolicyOutcome outcome, const PolicyDetail& detail) {
    ObservePolicy(outcome, detail);
}

void PassCompletion::StartingUserPolicyChecked(const char* /*sid*/, PolicyOutcome outcome,
                                               const PolicyDetail& detail) {
    ObservePolicy(outcome, detail);
}

void PassCompletion::ObservePolicy(PolicyOutcome outcome, const PolicyDetail& detail) {
    switch (outcome) {
        case PolicyOutcome::NotOpened:
            if (!KeyAbsent(detail.openStatus)) complete_ = false;
            break;
        case PolicyOutcome::NotRead:
            // Not there is fine; longer than the pass reads, or unreadable,
            // is a value it could not judge.
            if (detail.readStatus != kErrorFileNotFound) complete_ = false;
            break;
        case PolicyOutcome::WriteFailed: complete_ = false; break;
        case PolicyOutcome::AlreadyZero:
        case PolicyOutcome::Cleared: break;
    }
}

void PassCompletion::AutorunKeyNotOpened(RegStatus status) {
    if (!KeyAbsent(status)) complete_ = false;
}

void PassCompletion::AutorunValueMarked(const char* /*name*/, const std::uint8_t* /*data*/,
                                        std::uint32_t /*size*/, RegStatus deleteStatus) {
    if (deleteStatus != kErrorSuccess) complete_ = false;
}

void PassCompletion::AutorunValueNotAddressable(const char* /*name*/, const std::uint8_t* /*data*/,
                                                std::uint32_t /*size*/, std::uint32_t /*type*/) {
    complete_ = false;
}

void PassCompletion::AutorunWalkEnded(const AutorunWalkResult& result) {
    if (!result.Complete()) complete_ = false;
}

}  // namespace klarix
