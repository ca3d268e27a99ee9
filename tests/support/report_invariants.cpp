/*
 * Runs klarix as fix, check and fix again over one registry, then compares the three JSON reports
 * with each other and with snapshots of the registry. RunKlarixSequence does the runs and arms
 * faults for the first one only, so the later two show what that fix really left behind.
 * CheckReportInvariants passes the record to a Judge, which parses the reports, stops if one is
 * unusable, and otherwise collects a line for each contradiction it finds. The order of the runs
 * matters, since each starts from the registry the one before it left.
 */
#include "report_invariants.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "escaped_text.h"
#include "klarix_command.h"
#include "lossy_names.h"
#include "repair_pass.h"

namespace klarix::testing {

namespace {

using nlohmann::json;

KlarixRun RunKlarixOnce(MemoryRegistry& registry, const char* command,
                        const std::vector<InjectedFault>& faults) {
    // A fault's index counts from the last reset, so the reset comes before the faults are armed:
    // index 0 is then this run's first call of that operation, whatever ran earlier.
    registry.ResetCallCounts();
    registry.ClearFaults();
    for (const InjectedFault& fault : faults) {
        registry.FailCall(fault.operation, fault.callIndex, fault.status);
    }
    LossyNames shown(registry);
    // Only `out` becomes the report. What goes to `err` is dropped, so a run that prints no JSON
    // shows up in Parse as "no report" with its exit code.
    std::ostringstream out, err;
    KlarixRun run;
    run.code = cli::RunKlarix({command, "--json"}, shown, out, err);
    // A fault whose call never came is still armed here and would otherwise stay set in the
    // registry after this run.
    registry.ClearFaults();
    run.json = out.str();
    run.after = registry.Snapshot();
    return run;
}

const std::vector<StoredValue>& ValuesOf(const RegistrySnapshot& snapshot, const std::string& key) {
    // Static, so that the reference returned for an absent key stays valid. Callers can't tell an
    // absent key from one without values.
    static const std::vector<StoredValue> kNone;
    const auto it = snapshot.find(key);
    return it == snapshot.end() ? kNone : it->second;
}

// Folds A to Z only, whatever the locale; bytes above 0x7F pass unchanged.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Tells whether a value is the same in both snapshots. The name is matched without regard to case,
// as the registry does, and then the whole StoredValue is compared.
bool SameValue(const RegistrySnapshot& a, const RegistrySnapshot& b, const std::string& key,
               const std::string& name) {
    auto find = [&](const RegistrySnapshot& snapshot) -> const StoredValue* {
        for (const StoredValue& v : ValuesOf(snapshot, key)) {
            if (Lower(v.name) == Lower(name)) return &v;
        }
        return nullptr;
    };
    const StoredValue* x = find(a);
    const StoredValue* y = find(b);
    // Absent from both counts as the same; present in only one counts as changed.
    if (!x || !y) return !x && !y;
    return *x == *y;
}

// Gives a string without its JSON quotes and anything else as JSON text, so a null prints as
// "null" instead of throwing.
std::string Str(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Keeps a reference to the run, which must outlive it. Good for one Check, because that moves the
// violations out.
class Judge {
public:
    explicit Judge(const KlarixRunRecord& run) : run_(run) {}

    std::vector<std::string> Check() {
        fix_ = Parse(run_.fix, "fix");
        check_ = Parse(run_.check, "check");
        refix_ = Parse(run_.refix, "second fix");
        // The judges below index straight into the reports, and Parse returns an empty object for
        // a bad one, so nothing may go on after a failed parse.
        if (!violations_.empty()) return std::move(violations_);
        JudgeFixByCheck();
        JudgeCheckByFix();
        // The second fix runs without faults, so its changes are judged in every case; the first
        // fix's are judged only if nothing was injected.
        JudgeFixByChanges(refix_, run_.fix.after, run_.refix.after, "second fix");
        if (run_.faults.empty()) JudgeFixByChanges(fix_, run_.before, run_.fix.after, "fix");
        return std::move(violations_);
    }

private:
    void Violation(std::string text) { violations_.push_back(std::move(text)); }

    json Parse(const KlarixRun& run, const char* what) {
        // With exceptions turned off, text that is not JSON comes back as a discarded value,
        // tested next. The single Run key is required because RunKey reads element 0.
        json document = json::parse(run.json, nullptr, false);
        if (document.is_discarded() || !document.is_object() ||
            !document.contains("commandKeys") || !document.contains("runKeys") ||
            document["runKeys"].size() != 1) {
            Violation(std::string(what) + ": no report (exit " + std::to_string(run.code) + ")");
            return json::object();
        }
        return document;
    }

    // The judged registry has one view, and so one Run key.
    static const json& RunKey(const json& report) { return report["runKeys"][0]; }

    static bool CommandFine(const json& key) {
        return key["state"] == "correct" || key["action"] == "restored";
    }
    static bool PolicyFine(const json& policy) {
        return policy["state"] == "correct" || policy["action"] == "cleared";
    }
    // A correct key is fine whatever its list holds. A damaged one needs "deleted" on each listed
    // value, and an empty list passes that test. Any other state is not fine.
    static bool RunFine(const json& run) {
        if (run["state"] == "correct") return true;
        if (run["state"] != "damaged") return false;
        return std::all_of(run["values"].begin(), run["values"].end(),
                           [](const json& v) { return v["action"] == "deleted"; });
    }
    static bool Clean(const json& item) {
        // The contains test comes first because reading an absent member of a const json object is
        // undefined.
        return item["state"] == "correct" && (!item.contains("action") || item["action"] == "none");
    }

    // Fine in the fix's report means clean to the check after it; without a
    // fault, and the other way round too.
    void Agree(bool fine, const json& checked, const std::string& what) {
        // The converse is excused under a fault: a fix whose read failed cannot call an item
        // correct, even if it was so all along.
        const bool clean = Clean(checked);
        if (fine && !clean) {
            Violation(what + ": the fix called it correct or repaired, a check after it finds " +
                      Str(checked["state"]));
        } else if (!fine && clean && run_.faults.empty()) {
            Violation(what + ": a check after the fix finds it correct, the fix did not say so");
        }
    }

    // A fault that answers "no such key", "no such value" or "no more
    // values" tells a story of its own that hangs together: nothing the six
    // calls return can tell it from the truth, and the fix reports what it
    // was told. Its report is then judged by the changes it names only.
    bool AbsenceFault() const {
        // One such fault exempts the whole run from JudgeFixByCheck, not just the item it hit.
        for (const InjectedFault& fault : run_.faults) {
            // The operation counts as well as the status: kErrorFileNotFound from DeleteValue, for
            // instance, does not exempt the run.
            const bool missing = fault.status == kErrorFileNotFound &&
                                 (fault.operation == RegistryOperation::OpenKey ||
                                  fault.operation == RegistryOperation::QueryValue);
            const bool ended =
                fault.status == kErrorNoMoreItems && fault.operation == RegistryOperation::EnumValue;
            if (missing || ended) return true;
        }
        return false;
    }

    void JudgeFixByCheck() {
        if (AbsenceFault()) return;
        // Entry i of "commandKeys" is taken to be row i of kRepairTable in both reports; messages
        // count rows from 1.
        for (std::size_t i = 0; i < kRepairTable.size(); ++i) {
            Agree(CommandFine(fix_["commandKeys"][i]), check_["commandKeys"][i],
                  "command key " + Str(fix_["commandKeys"][i]["path"]) + " (row " +
                      std::to_string(i + 1) + ", " + Str(fix_["commandKeys"][i]["state"]) + ", " +
                      Str(fix_["commandKeys"][i]["action"]) + ")");
        }
        Agree(PolicyFine(fix_["policy"]), check_["policy"],
              "policy value (" + Str(fix_["policy"]["state"]) + ")");
        const json& runKey = RunKey(check_);
        // Clean is not used here because the Run key's actions sit on its values, so the list
        // itself must be empty too.
        const bool runClean = runKey["state"] == "correct" && runKey["values"].empty();
        const bool runFine = RunFine(RunKey(fix_));
        if (runFine && !runClean) {
            Violation("Run key: the fix called it " + Str(RunKey(fix_)["state"]) +
                      " with every marked value deleted, a check after it finds " +
                      Str(runKey["state"]) + " with " + std::to_string(runKey["values"].size()) +
                      " value(s)");
        } else if (!runFine && runClean && run_.faults.empty()) {
            Violation("Run key: a check after the fix finds it correct, the fix did not say so");
        }
        if (run_.fix.code == 0 && run_.check.code != 0) {
            Violation("the fix exited 0, a check after it exits " +
                      std::to_string(run_.check.code));
        }
        if (run_.faults.empty() && run_.fix.code != 0 && run_.check.code == 0) {
            Violation("without a fault the fix exited " + std::to_string(run_.fix.code) +
                      ", yet a check after it exits 0");
        }
    }

    // The check's report, its "would" turned into deeds, is the following
    // fix's report.
    static json AsDone(json report) {
        // Actions not listed here stay as they are, so a fix's report can go through the same
        // function and lose only what the two commands are not compared on.
        static const std::map<std::string, std::string> kDone = {
            {"would-restore", "restored"}, {"would-clear", "cleared"}, {"would-delete", "deleted"}};
        auto done = [](json& item) {
            const auto it = kDone.find(Str(item["action"]));
            if (it != kDone.end()) item["action"] = it->second;
        };
        for (json& key : report["commandKeys"]) done(key);
        done(report["policy"]);
        for (json& runKey : report["runKeys"]) {
            for (json& value : runKey["values"]) done(value);
        }
        // The command's name differs between the two reports by nature. Of the summary only these
        // two counts are kept; the new object is built in full from the old one before it replaces
        // it.
        report.erase("command");
        report["summary"] = {{"damaged", report["summary"]["damaged"]},
                             {"unreachable", report["summary"]["unreachable"]}};
        return report;
    }

    void JudgeCheckByFix() {
        // Nothing touches the registry between the check and the second fix, so both reports
        // describe the same starting state.
        const json planned = AsDone(check_);
        const json done = AsDone(refix_);
        if (planned == done) return;
        for (std::size_t i = 0; i < kRepairTable.size(); ++i) {
            if (planned["commandKeys"][i] != done["commandKeys"][i]) {
                Violation("row " + std::to_string(i + 1) + ": the check said " +
                          planned["commandKeys"][i].dump() + ", the fix after it " +
                          done["commandKeys"][i].dump());
            }
        }
        for (const char* part : {"policy", "runKeys", "summary"}) {
            if (planned[part] != done[part]) {
                Violation(std::string(part) + ": the check said " + planned[part].dump() +
                          ", the fix after it " + done[part].dump());
            }
        }
    }

    // The fix's report names exactly the changes made.
    void JudgeFixByChanges(const json& report, const RegistrySnapshot& before,
                           const RegistrySnapshot& after, const std::string& what) {
        std::map<std::string, bool> restored;  // by key: some row says restored
        for (std::size_t i = 0; i < kRepairTable.size(); ++i) {
            // Several rows can lead to one key. If one says "restored" and another does not, the
            // key counts as restored; judged row by row, the second would be blamed for the first
            // one's change.
            const std::string key = SnapshotKeyPath(kRepairTable[i].root, kRepairTable[i].path);
            restored[key] = restored[key] || report["commandKeys"][i]["action"] == "restored";
        }
        for (const auto& [key, said] : restored) {
            // The empty name is the key's default value, the only one compared in command keys.
            const bool changed = !SameValue(before, after, key, "");
            if (said != changed) {
                std::string text = what;
                text += ": ";
                text += key;
                text += said ? " reported restored, not changed" : " changed, not reported restored";
                Violation(text);
            }
        }
        const std::string policyKey = SnapshotKeyPath(kHkeyCurrentUser, kPolicyKeyPath);
        const bool cleared = report["policy"]["action"] == "cleared";
        // Equal means wrong, both ways: cleared and still the same (true, true), or not cleared
        // and yet changed (false, false).
        if (cleared == SameValue(before, after, policyKey, kPolicyValueName)) {
            Violation(what + (cleared ? ": policy reported cleared, not changed"
                                      : ": policy changed, not reported cleared"));
        }
        const std::string runKey = SnapshotKeyPath(kHkeyLocalMachine, kAutorunKeyPath);
        std::vector<std::string> reported, removed;
        for (const json& value : RunKey(report)["values"]) {
            if (value["action"] == "deleted") reported.push_back(Str(value["name"]));
        }
        // A copy to cross off from: each earlier value takes out one equal entry, and those that
        // find none were removed. Comparing whole values makes one whose data changed count as
        // removed, and of two equal values with one left, one is counted.
        std::vector<StoredValue> left = ValuesOf(after, runKey);
        for (const StoredValue& value : ValuesOf(before, runKey)) {
            const auto it = std::find(left.begin(), left.end(), value);
            if (it != left.end()) {
                left.erase(it);
            } else {
                // The report carries names in escaped form, so the raw name goes through the same
                // escaping before the two lists are compared.
                removed.push_back(report::EscapedText(
                    reinterpret_cast<const std::uint8_t*>(value.name.data()), value.name.size()));
            }
        }
        // Sorting takes the order of deletion out of the comparison, while repeated names still
        // have to match in number.
        std::sort(reported.begin(), reported.end());
        std::sort(removed.begin(), removed.end());
        if (reported != removed) {
            std::string text = what + ": Run values reported deleted [";
            for (const std::string& name : reported) text += " \"" + name + "\"";
            text += " ], removed [";
            for (const std::string& name : removed) text += " \"" + name + "\"";
            Violation(text + " ]");
        }
    }

    const KlarixRunRecord& run_;
    json fix_, check_, refix_;
    std::vector<std::string> violations_;
};

}  // namespace

KlarixRunRecord RunKlarixSequence(MemoryRegistry& registry,
                                  const std::vector<InjectedFault>& faults) {
    KlarixRunRecord record;
    record.faults = faults;
    // Taken before the first run, since the fix changes the registry in place.
    record.before = registry.Snapshot();
    record.fix = RunKlarixOnce(registry, "fix", faults);
    record.check = RunKlarixOnce(registry, "check", {});
    // Judge measures this run's changes from the snapshot after the first fix, which relies on the
    // check in between changing nothing.
    record.refix = RunKlarixOnce(registry, "fix", {});
    return record;
}

std::vector<std::string> CheckReportInvariants(const KlarixRunRecord& run) {
    return Judge(run).Check();
}

}  // namespace klarix::testing
