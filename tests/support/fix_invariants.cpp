/*
 * Judges one run of the Fix from a record of it. FixHarness::Run makes the record: it takes a
 * snapshot, arms the faults, runs OnFix through a LossyNames view with a RecordingBox, and takes a
 * second snapshot. Checker then compares the two snapshots under a rule for each kind of key and
 * gathers the broken rules as lines of text. Its checks share judged_, the keys that have a rule
 * of their own, so CheckUntouchedKeys must run after the checks that fill it. Where a fault was
 * injected or the registry changed during the run, several rules loosen from one required result
 * to "kept or repaired".
 */
#include "fix_invariants.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "lossy_names.h"
#include "repair_pass.h"

namespace klarix::testing {

namespace {

using Values = std::vector<StoredValue>;

// Folds A to Z alone, whatever the locale; other bytes stay as they are, so two names that differ
// in the case of an accented letter count as different.
std::string Lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Names made readable for a report: non-printing bytes as \xNN, long ones cut.
std::string Shown(std::string_view text) {
    std::string shown;
    // Cuts at 48 bytes of input, not of output: a 60-byte name shows its first 48 bytes and then
    // "...(60 chars)".
    for (std::size_t i = 0; i < text.size() && i < 48; ++i) {
        // Without the cast, a byte such as 0xE9 would be negative where char is signed and print
        // as \xFFFFFFE9.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    if (text.size() > 48) shown += "...(" + std::to_string(text.size()) + " chars)";
    return "\"" + shown + "\"";
}

std::string Described(const std::optional<StoredValue>& value) {
    if (!value) return "absent";
    // Built from iterators, so a NUL in the data does not end the text: the bytes 31 00 of type 1
    // give: type 1, 2 bytes "1\x00".
    const std::string text(value->data.begin(), value->data.end());
    return "type " + std::to_string(value->type) + ", " + std::to_string(value->data.size()) +
           " bytes " + Shown(text);
}

// Returns the first match without regard to ASCII case. The pointer leads into `values` and is
// good only as long as that list is unchanged.
const StoredValue* Named(const Values& values, std::string_view name) {
    const std::string wanted = Lower(name);
    for (const StoredValue& value : values) {
        if (Lower(value.name) == wanted) return &value;
    }
    return nullptr;
}

// Returns a copy. A missing key and a missing value both come out as nullopt; CheckKeysKept is
// what tells a deleted key from a deleted value.
std::optional<StoredValue> Lookup(const RegistrySnapshot& snapshot, const std::string& key,
                                  std::string_view name) {
    const auto it = snapshot.find(key);
    if (it == snapshot.end()) return std::nullopt;
    if (const StoredValue* value = Named(it->second, name)) return *value;
    return std::nullopt;
}

// The index counts calls of one operation from 0, not calls of all kinds. With no match `status`
// is left alone, so the caller's starting value stands.
bool HasFault(const FixRunRecord& run, RegistryOperation operation, std::uint64_t index,
              RegStatus* status = nullptr) {
    for (const InjectedFault& fault : run.faults) {
        if (fault.operation == operation && fault.callIndex == index) {
            if (status) *status = fault.status;
            return true;
        }
    }
    return false;
}

// A command value the check finds correct: a string the shell reads
// (REG_SZ or REG_EXPAND_SZ), readable with the 75-byte capacity, and the
// same text.
bool CommandAlreadyCorrect(const StoredValue& value, const char* expected) {
    // The size limit covers the stored bytes, the comparison just the text up to the first NUL.
    // The right text without a terminator passes, and so does one with bytes after the NUL, but 76
    // bytes fail whatever they begin with.
    return (value.type == kRegSz || value.type == kRegExpandSz) &&
           value.data.size() <= kCommandReadCapacity && DataText(value.data) == expected;
}

// True if `key` is a linked key or lies below one: no open reaches it.
bool BehindLink(const std::set<std::string>& links, const std::string& key) {
    for (const std::string& link : links) {
        // The backslash test keeps out siblings with a longer name: a link at hklm\a covers
        // hklm\a\b but not hklm\ab. The size test before it keeps the index inside the key.
        if (key == link || (key.size() > link.size() && key.compare(0, link.size(), link) == 0 &&
                            key[link.size()] == '\\')) {
            return true;
        }
    }
    return false;
}

// Stricter than CommandAlreadyCorrect: the type must be REG_SZ and the bytes must match in full,
// terminator included. A REG_EXPAND_SZ value with the right text is correct but does not count as
// restored.
bool IsRestored(const StoredValue& value, const char* expected) {
    return value.type == kRegSz && value.data == StringData(expected);
}

// A policy value the reset must clear: readable with its 4-byte capacity
// and not all zero.
bool PolicyNeedsClearing(const StoredValue& value) {
    // The type plays no part. 01 00 00 00 needs clearing; four zero bytes, an empty value and a
    // value of five bytes do not.
    return value.data.size() <= kPolicyReadCapacity &&
           std::any_of(value.data.begin(), value.data.end(), [](std::uint8_t b) { return b; });
}

// Zeros alone are not enough: 01 00 00 00 must become four zero bytes of the same type, not a
// shorter value or another type. The name is left to the caller.
bool IsCleared(const StoredValue& before, const StoredValue& after) {
    return after.type == before.type && after.data.size() == before.data.size() &&
           std::all_of(after.data.begin(), after.data.end(), [](std::uint8_t b) { return !b; });
}

// The search stops at the first NUL and heeds case, so a marker stored behind a NUL does not mark
// the value.
bool Marked(const StoredValue& value) {
    return DataText(value.data).find(kAutorunMarker) != std::string::npos;
}

// A name the 8-bit functions can address: one with a NUL inside would be cut
// short, and one the enumeration shows in another form (see lossy_names.h)
// addresses another value by that form, or none.
bool Addressable(const StoredValue& value) {
    return value.name.find('\0') == std::string::npos && ShownName(value.name) == value.name;
}

// Serves for one Check, which moves the list of violations out. It keeps a reference to the
// record, which must outlive it.
class Checker {
public:
    // A fault counts from the moment it is listed: one set for a call the run never reached still
    // loosens the rules.
    explicit Checker(const FixRunRecord& run) : run_(run), faulted_(!run.faults.empty()) {}

    std::vector<std::string> Check() {
        CheckKeysKept();
        CheckCommandKeys();
        CheckPolicy();
        CheckRunKey();
        CheckUntouchedKeys();
        CheckHandlesAndMessage();
        return std::move(violations_);
    }

private:
    void Violation(std::string text) { violations_.push_back(std::move(text)); }

    // A denied key is matched by its exact path, so its subkeys are not denied with it; a link
    // also closes what lies below.
    bool Denied(const std::string& key) const {
        return run_.deniedKeys.count(key) != 0 || BehindLink(run_.linkedKeys, key);
    }

    // Looks at faults of the operation at whatever index, because the record does not say which
    // key a call was for.
    bool MoreDataInjected(RegistryOperation operation) const {
        for (const InjectedFault& fault : run_.faults) {
            if (fault.operation == operation && fault.status == kErrorMoreData) return true;
        }
        return false;
    }

    void CheckKeysKept() {
        for (const auto& [key, values] : run_.after) {
            if (!run_.before.count(key)) Violation("key created: " + key);
        }
        for (const auto& [key, values] : run_.before) {
            if (!run_.after.count(key)) Violation("key deleted: " + key);
        }
    }

    // Every value other than `except` is unchanged, in place, and none is new.
    // (Compared where they lie: the fuzzer's Run keys hold megabytes.)
    void CheckOtherValuesKept(const std::string& key, std::string_view except) {
        const Values& before = ValuesOf(run_.before, key);
        const Values& after = ValuesOf(run_.after, key);
        const std::string skipped = Lower(except);
        // Moves an index past values with the skipped name and stops at the next other value or at
        // the end. Before A, X, B and after A, B, X agree when X is the exception, since both
        // reduce to A, B.
        auto next = [&](const Values& values, std::size_t i) {
            while (i < values.size() && Lower(values[i].name) == skipped) ++i;
            return i;
        };
        std::size_t b = next(before, 0);
        std::size_t a = next(after, 0);
        while (b < before.size() && a < after.size() && before[b] == after[a]) {
            b = next(before, b + 1);
            a = next(after, a + 1);
        }
        // The loop halts at the first difference, so a value left on either side means one was
        // changed, moved, added or lost. A key gets one line however many values differ.
        if (b < before.size() || a < after.size())
            Violation("values other than " + Shown(except) + " changed in " + key);
    }

    // A missing key reads as an empty list. The static list gives the returned reference something
    // lasting to refer to.
    static const Values& ValuesOf(const RegistrySnapshot& snapshot, const std::string& key) {
        static const Values kNone;
        const auto it = snapshot.find(key);
        return it == snapshot.end() ? kNone : it->second;
    }

    void CheckCommandKeys() {
        for (const CommandKeyRepair& row : kRepairTable) {
            const std::string key = SnapshotKeyPath(row.root, row.path);
            if (!judged_.insert(key).second) continue;  // the other root's row of the same key
            CheckOtherValuesKept(key, "");
            const std::optional<StoredValue> before = Lookup(run_.before, key, "");
            const std::optional<StoredValue> after = Lookup(run_.after, key, "");
            const std::string where = "default value of " + key + ": ";
            if (!before) {
                // A read that answers "more data" says the value exists, and
                // a value too long to read is overwritten; so a registry that
                // gives that answer for a missing value gets one, but only
                // the expected command.
                const bool saidLong = MoreDataInjected(RegistryOperation::QueryValue) && after &&
                                      IsRestored(*after, row.expected);
                if (after && !saidLong) Violation(where + "created as " + Described(after));
                continue;
            }
            if (!after) {
                Violation(where + "deleted");
                continue;
            }
            const bool unchanged = *after == *before;
            const bool restored = IsRestored(*after, row.expected);
            // Tested before the looser rule below, so even in a run with faults a value in a
            // closed key must stay as it was; a change to the expected command is reported too.
            if (Denied(key)) {
                if (!unchanged) Violation(where + "changed in a key that cannot be opened");
                continue;
            }
            // A fault or an outside change may have stopped this row or left it alone, so both
            // ends are accepted. A third state, such as the right text under another type, is
            // still reported.
            if (faulted_ || run_.changedDuringRun) {
                if (!unchanged && !restored) {
                    Violation(where + "became " + Described(after) + ", neither kept nor restored");
                }
                continue;
            }
            // A correct value must stay byte for byte: REG_EXPAND_SZ with the right text may not
            // be rewritten as REG_SZ, though IsRestored would accept that. What is not correct
            // must come out exactly as restored.
            if (CommandAlreadyCorrect(*before, row.expected)) {
                if (!unchanged) {
                    Violation(where + "was already correct (" + Described(before) +
                              ") but became " + Described(after));
                }
            } else if (!restored) {
                Violation(where + "was " + Described(before) + ", now " + Described(after) +
                          ", expected REG_SZ " + Shown(row.expected) + " with its terminator");
            }
        }
    }

    void CheckPolicy() {
        const std::string key = SnapshotKeyPath(kHkeyCurrentUser, kPolicyKeyPath);
        judged_.insert(key);
        CheckOtherValuesKept(key, kPolicyValueName);
        const std::optional<StoredValue> before = Lookup(run_.before, key, kPolicyValueName);
        const std::optional<StoredValue> after = Lookup(run_.after, key, kPolicyValueName);
        const std::string where = "policy value: ";
        if (!before) {
            if (after) Violation(where + "created as " + Described(after));
            return;
        }
        if (!after) {
            Violation(where + "deleted");
            return;
        }
        const bool unchanged = *after == *before;
        // Lookup ignores case, so the name is compared here: a value written back with other
        // capitals is not a cleared one.
        const bool cleared = after->name == before->name && IsCleared(*before, *after);
        const bool needsClearing = PolicyNeedsClearing(*before);
        // Faults do not loosen this rule. A value that is already zero or too long to read must
        // stay whether or not calls failed.
        if (Denied(key) || !needsClearing) {
            if (!unchanged) {
                Violation(where + "was " + Described(before) + " and had to stay, now " +
                          Described(after));
            }
            return;
        }
        // A half-cleared value is reported even here: 01 00 00 01 may stay or become four zeros,
        // but not 00 00 00 01.
        if (faulted_ || run_.changedDuringRun) {
            if (!unchanged && !cleared) Violation(where + "became " + Described(after));
            return;
        }
        if (!cleared) {
            Violation(where + "was " + Described(before) + ", now " + Described(after) +
                      ", expected all zero bytes of the same type and size");
        }
    }

    void CheckRunKey() {
        const std::string key = SnapshotKeyPath(kHkeyLocalMachine, kAutorunKeyPath);
        // Entered before the early return below, so that CheckUntouchedKeys does not report this
        // key after a run in which the registry was changed from outside.
        judged_.insert(key);
        const Values& before = ValuesOf(run_.before, key);
        const Values& after = ValuesOf(run_.after, key);
        if (run_.changedDuringRun) return;  // the walk tests judge these themselves

        std::map<std::string, const StoredValue*> left;
        // The pointers lead into the record's own snapshot, which stays unchanged while the checks
        // run.
        for (const StoredValue& value : after) left[Lower(value.name)] = &value;
        std::vector<const StoredValue*> survivors;
        for (const StoredValue& value : before) {
            const auto it = left.find(Lower(value.name));
            const bool deleted = it == left.end();
            const std::string where =
                "Run value " + Shown(value.name) + " (" + Described(value) + "): ";
            // A deletion has to be justified in a run with faults as well: a failed call is no
            // reason to lose an unmarked value.
            if (deleted) {
                if (!Marked(value))
                    Violation(where + "deleted but not marked");
                else if (!Addressable(value))
                    Violation(where + "deleted, but its name does not address it");
                continue;
            }
            survivors.push_back(&value);
            if (*it->second != value) Violation(where + "changed to " + Described(*it->second));
            // Keeping a marked value is wrong only if nothing stood in the way; a fault may have
            // ended the walk or refused the deletion.
            if (!faulted_ && !Denied(key) && Marked(value) && Addressable(value)) {
                Violation(where + "marked but kept");
            }
        }
        // Nothing new, and the survivors in their order.
        const bool inOrder =
            after.size() == survivors.size() &&
            std::equal(after.begin(), after.end(), survivors.begin(),
                       [](const StoredValue& a, const StoredValue* b) { return a == *b; });
        // With A, B, C before and B deleted, the key must hold A, C; both C, A and A, C, D are
        // reported. A changed value is reported here as well as in the loop.
        if (!inOrder) Violation("Run key: the values left are not the survivors in order");
    }

    void CheckUntouchedKeys() {
        for (const auto& [key, values] : run_.before) {
            if (judged_.count(key)) continue;
            // A key gone from the second snapshot is passed over, as CheckKeysKept has reported
            // it.
            const auto it = run_.after.find(key);
            if (it != run_.after.end() && it->second != values) {
                Violation("key outside the repair changed: " + key);
            }
        }
    }

    void CheckHandlesAndMessage() {
        if (run_.openKeysAfter != 0) {
            Violation(std::to_string(run_.openKeysAfter) + " key(s) left open");
        }
        if (run_.messages.size() > 1) {
            Violation(std::to_string(run_.messages.size()) + " message boxes shown");
        }
        if (!run_.messages.empty() && run_.openKeysWhenShown != 0) {
            Violation("the message was shown with " + std::to_string(run_.openKeysWhenShown) +
                      " key(s) open");
        }
        const char* forReturned = FixMessageFor(run_.returned);
        const std::string shown = run_.messages.empty() ? "(none)" : run_.messages.front();
        // "(none)" on both sides makes an outcome without a message agree with a run that showed
        // no box. Just the first message is compared; the count above reports further ones.
        if (shown != (forReturned ? forReturned : "(none)")) {
            Violation("message " + Shown(shown) + " does not belong to the outcome returned");
        }
        // The prediction is worked out from the first snapshot, which no longer tells what the
        // quick check saw once something else changed the registry.
        if (run_.changedDuringRun) return;
        const RestoreOutcome predicted = PredictedQuickCheck(run_);
        if (predicted != run_.returned) {
            Violation("quick check returned outcome " +
                      std::to_string(static_cast<int>(run_.returned)) +
                      ", the registry called for " + std::to_string(static_cast<int>(predicted)));
        }
    }

    const FixRunRecord& run_;
    const bool faulted_;
    std::set<std::string> judged_;
    std::vector<std::string> violations_;
};

}  // namespace

std::string SnapshotKeyPath(RegKey root, std::string_view path) {
    std::string key;
    switch (root) {
        case kHkeyClassesRoot: key = "hklm\\software\\classes"; break;
        case kHkeyCurrentUser: key = "hkcu"; break;
        case kHkeyLocalMachine: key = "hklm"; break;
        default: key = "?"; break;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('\\', start), path.size());
        if (slash > start) key += "\\" + Lower(path.substr(start, slash - start));
        start = slash + 1;
    }
    return key;
}

std::string DataText(const std::vector<std::uint8_t>& data) {
    const auto nul = std::find(data.begin(), data.end(), std::uint8_t{0});
    return std::string(data.begin(), nul);
}

RestoreOutcome PredictedQuickCheck(const FixRunRecord& run) {
    // The quick check makes the first open, query and write of the Fix.
    const CommandKeyRepair& row = kExecutableFilesRow;
    const std::string key = SnapshotKeyPath(row.root, row.path);
    // The tests follow the order of the calls, open, query, write, because the first failure
    // decides the outcome and later faults no longer matter.
    if (!run.before.count(key) || run.deniedKeys.count(key) || BehindLink(run.linkedKeys, key) ||
        HasFault(run, RegistryOperation::OpenKey, 0)) {
        return RestoreOutcome::NotOpened;
    }
    bool differs = true;
    RegStatus readFault = kErrorSuccess;
    // The fault is looked up before the stored value because it replaces the answer. After "more
    // data" `differs` stays true, so even a correct command is predicted to be written again.
    if (HasFault(run, RegistryOperation::QueryValue, 0, &readFault)) {
        // A read that says the value is too long is treated as a long value.
        if (readFault != kErrorMoreData) return RestoreOutcome::NotRead;
    } else {
        const std::optional<StoredValue> value = Lookup(run.before, key, "");
        if (!value) return RestoreOutcome::NotRead;
        differs = !CommandAlreadyCorrect(*value, row.expected);
    }
    if (!differs) return RestoreOutcome::AlreadyCorrect;
    return HasFault(run, RegistryOperation::SetValue, 0) ? RestoreOutcome::WriteFailed
                                                         : RestoreOutcome::Restored;
}

std::vector<std::string> CheckFixInvariants(const FixRunRecord& run) {
    return Checker(run).Check();
}

namespace {

class RecordingBox : public FixMessageBox {
public:
    RecordingBox(const MemoryRegistry& registry, FixRunRecord& run)
        : registry_(registry), run_(run) {}
    void Show(const char* text) override {
        // A null text is kept as "(null)", which differs from the checker's "(none)", so a box
        // without text does not pass for no box.
        run_.messages.emplace_back(text ? text : "(null)");
        // Keeps the largest count, so a later box shown with no key open cannot hide an earlier
        // one.
        run_.openKeysWhenShown = std::max(run_.openKeysWhenShown, registry_.OpenHandleCount());
    }

private:
    const MemoryRegistry& registry_;
    FixRunRecord& run_;
};

}  // namespace

void FixHarness::Deny(RegKey root, std::string_view path) {
    registry.DenyAccess(root, path, kKeyAllAccess);
    // Stored in the snapshot's spelling, because the checker looks the key up by that exact
    // string.
    denied_.insert(SnapshotKeyPath(root, path));
}

void FixHarness::Link(RegKey root, std::string_view path) {
    registry.MakeLink(root, path);
    linked_.insert(SnapshotKeyPath(root, path));
}

// Just notes the fault; Run arms it. It stays for later runs until ClearFaults.
void FixHarness::Fail(RegistryOperation operation, std::uint64_t callIndex, RegStatus status) {
    faults_.push_back(InjectedFault{operation, callIndex, status});
}

void FixHarness::OnCall(MemoryRegistry::CallHook hook, bool changesRegistry) {
    hook_ = std::move(hook);
    hookChanges_ = changesRegistry;
}

FixRunRecord FixHarness::Run() {
    FixRunRecord run;
    run.faults = faults_;
    run.deniedKeys = denied_;
    run.linkedKeys = linked_;
    run.changedDuringRun = hookChanges_;
    run.before = registry.Snapshot();

    // Calls made while the test built its registry must not count, or index 0 would not be the
    // Fix's first call.
    registry.ResetCallCounts();
    registry.ClearFaults();
    for (const InjectedFault& fault : faults_) {
        registry.FailCall(fault.operation, fault.callIndex, fault.status);
    }
    // The hook holds a reference to the local record, so it has to be removed before Run returns.
    registry.SetCallHook([this, &run](RegistryOperation operation, std::uint64_t index) {
        run.calls.push_back(RecordedCall{operation, index});
        if (hook_) hook_(operation, index);
    });
    RecordingBox box(registry, run);
    // The Fix sees value names through this view, while the snapshots and handle counts come from
    // the registry itself.
    LossyNames shown(registry);
    run.returned = OnFix(shown, box);
    registry.SetCallHook(nullptr);
    registry.ClearFaults();

    // Counts whatever is open in the registry, so a key the test itself still holds would be
    // reported as left open.
    run.openKeysAfter = registry.OpenHandleCount();
    run.after = registry.Snapshot();
    return run;
}

// Failed calls count too, since the hook records a call before it is answered.
std::size_t CallsOf(const FixRunRecord& run, RegistryOperation operation) {
    return static_cast<std::size_t>(std::count_if(
        run.calls.begin(), run.calls.end(),
        [operation](const RecordedCall& call) { return call.operation == operation; }));
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return joined;
}

}  // namespace klarix::testing
