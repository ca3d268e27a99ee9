/*
 * Builds a repair report as one JSON value and writes it as indented ASCII text. Building and
 * writing are separate steps, so that offline_output.cpp can nest the value from
 * JsonReportDocument in a larger document and still print through WriteJsonDocument. Members come
 * out in the order they are listed here, since ordered_json keeps insertion order.
 */
#include "json_report.h"

#include <nlohmann/json.hpp>

#include "described_data.h"
#include "escaped_text.h"
#include "registry_names.h"
#include "text_report.h"

#ifndef KLARIX_VERSION
#define KLARIX_VERSION "0"
#endif

namespace klarix::cli {

namespace {

using nlohmann::ordered_json;

ordered_json Found(const FoundValue& found) {
    // An absent value becomes null instead of an object with empty members, so a script has one
    // thing to test.
    if (!found.present) return nullptr;
    ordered_json value = {
        {"type", TypeName(found.type)},
        {"typeCode", found.type},
        {"complete", found.complete},
        {"bytes", found.complete ? found.data.size() : found.size},
    };
    // An incomplete value gets no "data" or "hex" member at all, and its "bytes" is found.size
    // instead of the length of the data held.
    if (found.complete) {
        value["data"] = DescribeData(found.type, found.data, false);
        value["hex"] = HexBytes(found.data.data(), found.data.size());
    }
    return value;
}

std::string Text(const std::string& text) {
    return EscapedText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

ordered_json JsonReportDocument(const RepairReport& report) {
    ordered_json keys = ordered_json::array();
    for (const CommandKeyEntry& entry : report.commandKeys) {
        keys.push_back({
            {"root", RootName(entry.root)},
            {"path", entry.path},
            {"expected", entry.expected},
            {"state", StateName(entry.state)},
            {"status", entry.status},
            {"found", Found(entry.found)},
            {"action", ActionName(entry.action)},
        });
    }

    ordered_json runValues = ordered_json::array();
    for (const RunValueEntry& value : report.runKey.values) {
        // A value of unknown type is described as if it were kRegSz, while its "type" stays null
        // so that the reader can tell.
        ordered_json item = {
            {"name", Text(value.name)},
            {"data", DescribeData(value.typeKnown ? value.type : kRegSz, value.data, false)},
            {"bytes", value.data.size()},
            {"type", value.typeKnown ? ordered_json(TypeName(value.type)) : ordered_json(nullptr)},
            {"action", ActionName(value.action)},
            {"status", value.status},
        };
        runValues.push_back(std::move(item));
    }

    const Summary& s = report.summary;
    return {
        {"tool", "klarix"},
        {"version", KLARIX_VERSION},
        {"command", report.mode == Mode::Check ? "check" : "fix"},
        {"commandKeys", std::move(keys)},
        {"policy",
         {
             {"root", RootName(kHkeyCurrentUser)},
             {"path", kPolicyKeyPath},
             {"name", kPolicyValueName},
             {"state", StateName(report.policy.state)},
             {"status", report.policy.status},
             {"found", Found(report.policy.found)},
             {"action", ActionName(report.policy.action)},
         }},
        {"runKey",
         {
             {"root", RootName(kHkeyLocalMachine)},
             {"path", kAutorunKeyPath},
             {"state", StateName(report.runKey.state)},
             {"status", report.runKey.status},
             {"values", std::move(runValues)},
         }},
        {"summary",
         {
             {"damaged", s.damaged},
             {"repaired", s.repaired},
             {"left", s.left},
             {"unreachable", s.unreachable},
             {"exitCode", s.exitCode},
             {"text", SummaryLine(report)},
         }},
    };
}

void WriteJsonDocument(const ordered_json& document, std::ostream& out) {
    out << document.dump(2, ' ', true, ordered_json::error_handler_t::replace) << "\n";
}

void WriteJsonReport(const RepairReport& report, std::ostream& out) {
    WriteJsonDocument(JsonReportDocument(report), out);
}

}  // namespace klarix::cli
