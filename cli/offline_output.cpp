/*
 * Writes the result of an offline run in two parts, one before the hives are replaced and one
 * after. As JSON the first part leaves the document open and the second closes it, so the output
 * is valid only when both are written, in that order and with nothing between them. The exit code
 * is worked out between the two, because it depends on how the saves went and the JSON end prints
 * it. The run itself is only read here; RunOffline calls these functions in the order needed.
 */
#include "offline_output.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "escaped_text.h"
#include "json_report.h"
#include "klarix_command.h"
#include "stream_output.h"
#include "text_report.h"

namespace klarix::cli {

using report::EscapedName;
using report::JsonReportDocument;
using report::kExitClean;
using report::kExitDamage;
using report::kExitUnreachable;
using report::kExitUsage;
using report::LogReplaySummary;
using report::ReplayJson;
using report::ReplayText;
using report::StreamOutput;
using report::WriteJsonDocument;

namespace {

// Runs `write`, then flushes: whether all of it reached `out`.
template <typename Write>
bool Written(std::ostream& out, const Write& write) {
    try {
        write();
        // Buffered text may fail only when it is pushed out. Without the flush, a full disk could
        // show up after the hives had been replaced.
        out.flush();
        return out.good();
    } catch (...) {
        return false;  // only memory can run out here
    }
}

// These words are the "result" of a hive in the JSON report, so changing one changes what scripts
// read. Prepared reads "not replaced" because the closing part is written after the commit: a save
// still at that stage never got its turn.
const char* StageName(hive::SaveStage stage) {
    switch (stage) {
        case hive::SaveStage::NothingToSave: return "unchanged";
        case hive::SaveStage::Prepared: return "not replaced";
        case hive::SaveStage::Saved: return "saved";
        case hive::SaveStage::ReopenFailed: return "reopen failed";
        case hive::SaveStage::BackupFailed: return "backup failed";
        case hive::SaveStage::WriteFailed: return "write failed";
        case hive::SaveStage::ReplaceFailed: return "replace failed";
    }
    return "?";
}

const char* CommandName(const OfflineRequest& request) {
    return request.line.command == Command::Fix ? "fix" : "check";
}

// Files a run that was killed left beside the hives: named, not removed.
void WriteLeftovers(const hive::OfflineSession& session, std::ostream& out) {
    if (session.Leftovers().empty()) return;
    out << "\nLeft beside the hives by an earlier run that was stopped (not removed: this run did "
           "not make them; delete them with rm once no klarix is running):\n";
    for (const std::string& path : session.Leftovers()) out << "  " << EscapedName(path) << "\n";
}

void WriteText(const OfflineRequest& request, const OfflineRun& run, std::ostream& out) {
    out << "Offline " << CommandName(request) << " of "
        << (request.targets.software.empty() ? "(no SOFTWARE hive)"
                                             : EscapedName(request.targets.software))
        << "\n";
    if (!run.replays.empty()) {
        out << "Dirty hives, replayed from their logs in memory as Windows would:\n";
        for (const LogReplaySummary& replay : run.replays) out << ReplayText(replay);
    }
    // A single nameless profile gets no count line. The run must hold at least one entry even when
    // there are no user hives, since the first is read here without another test.
    if (run.profiles.size() > 1 || !run.profiles[0].profile.name.empty()) {
        out << run.profiles.size() << " profile(s)\n";
    }
    StreamOutput reportOut(out);
    for (const ProfileRun& profileRun : run.profiles) {
        const hive::ProfileHives& profile = profileRun.profile;
        out << "\n== Profile " << (profile.name.empty() ? "(none)" : EscapedName(profile.name))
            << "\n";
        if (!profile.ntuser.empty()) out << "   NTUSER.DAT:   " << EscapedName(profile.ntuser) << "\n";
        if (!profile.usrclass.empty()) {
            out << "   UsrClass.dat: " << EscapedName(profile.usrclass) << "\n";
        }
        // A profile that did not run still shows its name and paths above, with no report below
        // them; the JSON form gives null for the report.
        if (profileRun.ran) WriteReport(profileRun.report, false, reportOut);
    }
    WriteLeftovers(*run.session, out);
}

void WriteTextEnd(const OfflineRequest& request, const OfflineRun& run, std::ostream& out) {
    // The two headings exclude each other: a check lists only hives that could not be fully
    // examined, and nothing if there are none, while a fix always has the section, if only to say
    // "none changed".
    if (request.line.command != Command::Fix && !run.unsound.empty()) {
        out << "\nHive files:\n";
        for (const hive::UnsoundHive& unsound : run.unsound) {
            out << "  NOT FULLY EXAMINABLE: " << EscapedName(unsound.Line()) << "\n";
        }
    }
    if (request.line.command == Command::Fix) {
        out << "\nHive files:\n";
        if (run.saves.empty()) out << "  none changed\n";
        for (const auto& save : run.saves) {
            if (save.result.stage == hive::SaveStage::Saved) {
                out << "  saved " << EscapedName(save.path) << " (backup "
                    << EscapedName(save.result.backupPath) << ")\n";
                // One hive can have several logs, each with a backup of its own, listed under the
                // hive it belongs to.
                for (const std::string& log : save.result.logBackupPaths) {
                    out << "    its log backed up as " << EscapedName(log) << "\n";
                }
            } else {
                out << "  NOT SAVED: " << EscapedName(save.result.message) << "\n";
            }
        }
    }
}

// The document as this program writes every JSON document, as text.
std::string JsonText(const nlohmann::ordered_json& document) {
    // Printed into a string first, because both JSON parts have to trim or indent the text before
    // it goes out. It ends with the newline that WriteJsonDocument adds.
    std::ostringstream text;
    StreamOutput textOut(text);
    WriteJsonDocument(document, textOut);
    return text.str();
}

void WriteJson(const OfflineRequest& request, const OfflineRun& run, std::ostream& out) {
    using nlohmann::ordered_json;
    ordered_json profiles = ordered_json::array();
    for (const ProfileRun& profileRun : run.profiles) {
        profiles.push_back(
            {{"name", EscapedName(profileRun.profile.name)},
             {"ntuser", EscapedName(profileRun.profile.ntuser)},
             {"usrclass", EscapedName(profileRun.profile.usrclass)},
             {"exitCode", profileRun.code},
             {"report", profileRun.ran ? JsonReportDocument(profileRun.report) : ordered_json()}});
    }
    ordered_json replayed = ordered_json::array();
    for (const LogReplaySummary& replay : run.replays) replayed.push_back(ReplayJson(replay));
    ordered_json leftovers = ordered_json::array();
    for (const std::string& path : run.session->Leftovers()) leftovers.push_back(EscapedName(path));
    // All but the hives and the exit code, which follow once the hives are
    // replaced: the document is left open after its "hives" member's name.
    std::string text = JsonText({{"tool", "klarix"},
                                 {"offline", true},
                                 {"command", CommandName(request)},
                                 {"software", EscapedName(request.targets.software)},
                                 {"replayed", std::move(replayed)},
                                 {"profiles", std::move(profiles)},
                                 {"leftovers", std::move(leftovers)}});
    // The last brace is the one that closes the whole document, as nothing but a newline follows
    // it. Text ending in "leftovers": [] with a newline, a brace and a newline is cut back to the
    // bracket, so that the comma for the next member can follow directly.
    text.erase(text.rfind('}'));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The two spaces match the indent of the members already printed. From here the document stays
    // open until WriteJsonEnd.
    out << text << ",\n  \"hives\": ";
}

void WriteJsonEnd(const OfflineRun& run, int code, std::ostream& out) {
    using nlohmann::ordered_json;
    ordered_json hives = ordered_json::array();
    for (const hive::UnsoundHive& unsound : run.unsound) {
        // An entry of this kind has an empty "backup" and no "logBackups" member, unlike those for
        // saves, so a reader must not count on that member.
        hives.push_back({{"path", EscapedName(unsound.path)},
                         {"result", "not fully examinable"},
                         {"backup", ""},
                         {"message", EscapedName(unsound.Line())}});
    }
    for (const auto& save : run.saves) {
        ordered_json logBackups = ordered_json::array();
        for (const std::string& log : save.result.logBackupPaths) {
            logBackups.push_back(EscapedName(log));
        }
        hives.push_back({{"path", EscapedName(save.path)},
                         {"result", StageName(save.result.stage)},
                         {"backup", EscapedName(save.result.backupPath)},
                         {"logBackups", std::move(logBackups)},
                         {"message", EscapedName(save.result.message)}});
    }
    std::string text = JsonText(hives);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // One level deeper than a document of its own.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3)) {
        // The search goes on at `at` + 3, past the newline and the two spaces just put in. In "[",
        // newline, "  {" the newline is at 1, the spaces land at 2 and 3, and the search resumes
        // at 4. Line breaks inside strings are escaped in JSON, so only layout is moved.
        text.insert(at + 1, "  ");
    }
    // The closing brace stands in for the one WriteJson cut off.
    out << text << ",\n  \"exitCode\": " << code << "\n}\n";
}

// The exit codes are numbered from the least to the most severe (clean,
// damage, usage error, unreachable): of two profiles' codes, the run gives
// the more severe.
int MoreSevere(int a, int b) {
    // Taking the larger number is right only while the codes rise with severity, so renumbering
    // them out of order stops the build.
    static_assert(kExitClean < kExitDamage && kExitDamage < kExitUsage &&
                  kExitUsage < kExitUnreachable);
    return std::max(a, b);
}

}  // namespace

// False may come after part of the text is out. RunOffline calls this before CommitSaves and
// abandons the saves on false, which is what keeps an unreported change from being made.
bool WriteOfflineReport(const OfflineRequest& request, const OfflineRun& run, std::ostream& out) {
    return Written(out, [&] {
        request.line.json ? WriteJson(request, run, out) : WriteText(request, run, out);
    });
}

// By now hives may have been replaced, so false cannot undo anything; the caller names the
// replaced ones on standard error instead. `code` matters to the JSON form alone.
bool WriteOfflineReportEnd(const OfflineRequest& request, const OfflineRun& run, int code,
                           std::ostream& out) {
    return Written(out, [&] {
        request.line.json ? WriteJsonEnd(run, code, out) : WriteTextEnd(request, run, out);
    });
}

int OfflineExitCode(const OfflineRun& run) {
    int code = kExitClean;
    for (const ProfileRun& profileRun : run.profiles) code = MoreSevere(code, profileRun.code);
    // These overrule the profiles' own codes: two profiles that end clean and with damage give
    // kExitDamage, but one unsaved hive turns that into kExitUnreachable.
    if (!run.unsaved.empty() || run.reopenFailed || !run.unsound.empty()) code = kExitUnreachable;
    // Set last, so a usage error wins over everything before it, kExitUnreachable included.
    if (run.usageError) code = kExitUsage;
    return code;
}

std::string ReplacedHives(const OfflineRun& run) {
    std::string replaced;
    for (const auto& save : run.saves) {
        // Each path brings its own leading space, so callers append the result straight after a
        // colon; an empty result means that nothing was replaced.
        if (save.result.stage == hive::SaveStage::Saved) replaced += " " + EscapedName(save.path);
    }
    return replaced;
}

void WriteOfflineErrors(const OfflineRun& run, std::ostream& err) {
    // Offline the keys are in files: there is no administrator to become.
    StreamOutput errOut(err);
    for (const ProfileRun& profileRun : run.profiles) {
        // A profile that did not run has no report to take keys from.
        if (profileRun.ran) WriteUnreachableKeys(profileRun.report, "", errOut);
    }
    for (const auto& save : run.saves) {
        if (save.result.stage != hive::SaveStage::Saved)
            err << "klarix: " << EscapedName(save.result.message) << "\n";
    }
    // When some hives stayed unsaved, one last line tells which files did change, so that a
    // half-finished fix is not taken for all or nothing.
    if (!run.unsaved.empty()) {
        const std::string replaced = ReplacedHives(run);
        err << "klarix: "
            << (replaced.empty() ? "no hive file was replaced" : "replaced only:" + replaced)
            << "\n";
    }
}

}  // namespace klarix::cli
