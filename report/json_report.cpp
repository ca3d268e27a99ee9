/*
 * Builds the JSON document from a finished RepairReport and writes it out. JsonReportDocument
 * assembles the tree from small helpers, one for each kind of entry, using ordered_json so that
 * members keep the order written here. Null marks what does not apply, such as a value that was
 * not found or a user who was not given. The summary is copied, not computed, so Summarize must
 * have run on the report first. Encoding happens last, in WriteJsonDocument, which the replay
 * document can use too.
 */
#include "json_report.h"

#include <nlohmann/json.hpp>

#include "described_data.h"
#include "escaped_text.h"
#include "registry_names.h"
#include "text_report.h"

namespace klarix::report {

using decorators::RootName;

namespace {

using nlohmann::ordered_json;

// An incomplete value has no "data" or "hex" member at all, so a reader cannot take it for an
// empty one. Its "bytes" then comes from the recorded size, because the data was not kept.
ordered_json Found(const FoundValue& found) {
    if (!found.present) return nullptr;
    ordered_json value = {
        {"type", TypeName(found.type)},
        {"typeCode", found.type},
        {"complete", found.complete},
        {"bytes", found.complete ? found.data.size() : found.size},
    };
    if (found.complete) {
        value["data"] = DescribeData(found.type, found.data, false);
        value["hex"] = HexBytes(found.data.data(), found.data.size());
    }
    return value;
}

// Quotes are left alone because the JSON library escapes them itself. It also escapes backslashes,
// so one backslash in the registry is two in the JSON string and four in the written file.
std::string Text(const std::string& text) {
    return EscapedText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Without a walk the result holds only its defaults, so null is given instead of an end that never
// happened.
ordered_json WalkEnd(const RunKeyEntry& run) {
    if (!run.walked) return nullptr;
    switch (run.walk.end) {
        case AutorunWalkEnd::EndOfList: return "end of list";
        case AutorunWalkEnd::Failed: return "error";
        case AutorunWalkEnd::StepBound: return "step bound";
    }
    return nullptr;
}

// A PolicyEntry does not know its own key, so the caller names it; this lets one function serve
// both the current and the starting user.
ordered_json Policy(const PolicyEntry& policy, RegKey root, const std::string& path) {
    return {
        {"root", RootName(root)},
        {"path", path},
        {"name", kPolicyValueName},
        {"state", StateName(policy.state)},
        {"status", policy.status},
        {"found", Found(policy.found)},
        {"action", ActionName(policy.action)},
    };
}

ordered_json CommandKey(const CommandKeyEntry& entry) {
    return {
        {"root", RootName(entry.root)},
        {"path", entry.path},
        {"expected", entry.expected},
        {"state", StateName(entry.state)},
        {"status", entry.status},
        {"found", Found(entry.found)},
        {"action", ActionName(entry.action)},
    };
}

}  // namespace

ordered_json JsonReportDocument(const RepairReport& report) {
    ordered_json keys = ordered_json::array();
    for (const CommandKeyEntry& entry : report.commandKeys) keys.push_back(CommandKey(entry));
    // Null means that no user was given; an empty array means that one was, but none of the class
    // keys was observed.
    ordered_json userClasses = nullptr;
    if (report.hasStartingUser) {
        userClasses = ordered_json::array();
        for (const CommandKeyEntry& entry : report.startingUserClasses) {
            // An entry never observed still has an empty path and the default state Correct, and
            // would be shown as a key found in order.
            if (entry.seen) userClasses.push_back(CommandKey(entry));
        }
    }

    ordered_json runKeys = ordered_json::array();
    for (const RunKeyEntry& run : report.runKeys) {
        // Made an array explicitly: a default ordered_json is null, and a key without marked
        // values must give [].
        ordered_json runValues = ordered_json::array();
        for (const RunValueEntry& value : run.values) {
            // When the type is unknown the data is described as text, but "type" is null, so the
            // assumption is not passed off as a finding.
            ordered_json item = {
                {"name", Text(value.name)},
                {"data", DescribeData(value.typeKnown ? value.type : kRegSz, value.data, false)},
                {"bytes", value.data.size()},
                {"type",
                 value.typeKnown ? ordered_json(TypeName(value.type)) : ordered_json(nullptr)},
                {"action", ActionName(value.action)},
                {"status", value.status},
            };
            runValues.push_back(std::move(item));
        }
        runKeys.push_back({
            {"root", RootName(kHkeyLocalMachine)},
            {"path", kAutorunKeyPath},
            {"view", ViewName(run.view)},
            {"state", StateName(run.state)},
            {"status", run.status},
            {"walkEnd", WalkEnd(run)},
            {"passedOver", run.walk.passedOver},
            {"values", std::move(runValues)},
        });
    }

    const Summary& s = report.summary;
    return {
        {"tool", "klarix"},
        {"version", KLARIX_VERSION},
        {"command", report.mode == Mode::Check ? "check" : "fix"},
        {"commandKeys", std::move(keys)},
        {"policy", Policy(report.policy, kHkeyCurrentUser, kPolicyKeyPath)},
        {"userPolicy", report.hasStartingUser
                           ? Policy(report.startingUserPolicy, kHkeyUsers,
                                    StartingUserPolicyPath(report.startingUserSid))
                           : ordered_json(nullptr)},
        {"userClasses", std::move(userClasses)},
        {"runKeys", std::move(runKeys)},
        {"summary",
         {
             {"damaged", s.damaged},
             {"repaired", s.repaired},
             {"left", s.left},
             {"unreachable", s.unreachable},
             {"wouldRepair", s.wouldRepair},
             {"exitCode", s.exitCode},
             {"text", SummaryLine(report)},
         }},
    };
}

void WriteJsonDocument(const ordered_json& document, ReportOutput& out) {
    out << document.dump(2, ' ', true, ordered_json::error_handler_t::replace) << "\n";
}

ordered_json ReplayJson(const LogReplaySummary& replay) {
    ordered_json entries = ordered_json::array();
    for (const LogReplaySummary::Entry& entry : replay.entries) {
        entries.push_back({{"log", EscapedName(entry.log)},
                           {"sequence", entry.sequence},
                           {"pages", entry.pages}});
    }
    // The inner braces around the two sequence numbers make an array, such as [5, 4]: the library
    // builds an object only from pairs that begin with a string.
    return {{"hive", EscapedName(replay.hive)},
            {"format", replay.format},
            {"sequenceBefore", {replay.primarySequence, replay.secondarySequence}},
            {"baseBlockFromLog", replay.baseBlockFromLog},
            {"entries", std::move(entries)},
            {"sequenceAfter", replay.sequenceAfter}};
}

void WriteJsonReport(const RepairReport& report, ReportOutput& out) {
    WriteJsonDocument(JsonReportDocument(report), out);
}

}  // namespace klarix::report
