/*
 * Carries one check or fix from the arguments to the exit code, over whatever registry the caller
 * passes. RunKlarix parses, settles whose keys are in scope, has RunRepair fill the report, then
 * writes the report and after it the keys that could not be reached. Check and fix share the same
 * repair pass in Run and differ in the wrapper put around the registry: a dry run for check, a
 * backed-up one for fix.
 */
#include "klarix_command.h"

#include <exception>

#include "backed_up_registry.h"
#include "command_line.h"
#include "dry_run_registry.h"
#include "escaped_text.h"
#include "fix_command.h"
#include "json_report.h"
#include "registry_file.h"
#include "repair_report.h"
#include "starting_user.h"
#include "text_report.h"

namespace klarix::cli {

using decorators::BackedUpRegistry;
using decorators::ChangeCapture;
using decorators::DryRunRegistry;
using decorators::RegistryFileWriter;
using report::EscapedName;
using report::kExitClean;
using report::kExitUnreachable;
using report::kExitUsage;
using report::Mode;
using report::RepairReport;
using report::ReportCollector;
using report::ReportOutput;
using report::UnreachableKey;
using report::UnreachableKeys;
using report::WriteJsonReport;
using report::WriteTextReport;

namespace {

// The dialog's message reports the quick check alone; the report says more.
class NoMessageBox : public FixMessageBox {
public:
    void Show(const char* /*text*/) override {}
};

// The collector and OnFix work on the same wrapped registry, and Finish comes after OnFix has
// returned, since it makes the report from what was collected during the pass.
RepairReport Run(Mode mode, ChangeCapture& registry, const RepairScope& scope) {
    ReportCollector collector(mode, registry);
    NoMessageBox box;
    OnFix(registry, box, &collector, scope);
    return collector.Finish();
}

}  // namespace

bool RunRepair(const CommandLine& line, RegistryAccess& registry, const RepairScope& scope,
               ReportOutput& err, RepairReport* report) {
    if (line.command == Command::Check) {
        DryRunRegistry dryRun(registry);
        *report = Run(Mode::Check, dryRun, scope);
        return true;
    }
    // Declared outside the branch because Close is called below with or without a backup; without
    // one, the wrapper gets a null writer.
    RegistryFileWriter backup;
    if (line.backup) {
        std::string reason;
        // The file is opened before the pass starts, so a path that cannot be written ends the run
        // with the registry untouched and `*report` not filled in.
        if (!backup.Open(line.backupPath, &reason)) {
            err << "klarix: cannot write the backup file \"" << EscapedName(line.backupPath)
                << "\": " << reason << "; nothing was changed\n";
            return false;
        }
    }
    BackedUpRegistry guarded(registry, line.backup ? &backup : nullptr);
    *report = Run(Mode::Fix, guarded, scope);
    const bool closed = backup.Close();
    // Close has to come before this test, as a failure there also means an incomplete file. The
    // run still counts as done: the caller goes on to write the report, and the exit code comes
    // from its summary.
    if (guarded.RefusedChanges() || !closed) {
        err << "klarix: the backup file \"" << EscapedName(line.backupPath)
            << "\" could not be written in full; " << guarded.RefusedChanges()
            << " change(s) were not made\n";
    }
    return true;
}

void WriteReport(const RepairReport& report, bool json, ReportOutput& out) {
    if (json) {
        WriteJsonReport(report, out);
    } else {
        WriteTextReport(report, out);
    }
}

void WriteUnreachableKeys(const RepairReport& report, const char* advice, ReportOutput& err) {
    for (const UnreachableKey& key : UnreachableKeys(report)) {
        // The key itself was reached and only some of its values were not, so the advice is left
        // out.
        if (key.partly) {
            err << "klarix: could not examine every value of " << key.key << " (status "
                << key.status << ")\n";
            continue;
        }
        // `advice` follows the bracket directly and so brings its own separator, as in "; run
        // klarix as an administrator"; an empty string adds nothing.
        err << "klarix: cannot reach " << key.key << " (status " << key.status
            << (key.status == kErrorAccessDenied ? ": access denied" : "") << ")" << advice << "\n";
    }
}

int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, ReportOutput& out,
              ReportOutput& err, const SystemFacts& system) {
    try {
        const CommandLine line = ParseCommandLine(args);
        if (!line.error.empty()) {
            err << "klarix: " << line.error << "\n" << LiveUsageText();
            return kExitUsage;
        }
        // Only Check and Fix get past this switch; the other commands return before the registry
        // is used.
        switch (line.command) {
            case Command::Help: out << LiveUsageText(); return kExitClean;
            case Command::Version: out << VersionText(); return kExitClean;
            case Command::Check:
            case Command::Fix: break;
            case Command::None: return kExitUsage;
        }
        RepairScope scope;
        scope.autorun = system.autorun;
        if (!line.user.empty()) {
            const StartingUser verdict = JudgeStartingUser(
                registry, line.user.c_str(), system.ownSid.empty() ? nullptr : system.ownSid.c_str());
            // Refused before the pass, so that a mistyped or logged-off user is not reported as
            // examined.
            if (verdict == StartingUser::NotLoaded) {
                err << "klarix: HKEY_USERS\\" << line.user
                    << " cannot be opened: that user's hive is not loaded (the user must be "
                       "logged on) or not reachable; nothing was examined\n";
                return kExitUsage;
            }
            // This process's own user is HKEY_CURRENT_USER already.
            if (verdict == StartingUser::Accepted) scope.startingUserSid = line.user.c_str();
        }
        RepairReport report;
        if (!RunRepair(line, registry, scope, err, &report)) return kExitUsage;
        WriteReport(report, line.json, out);
        // Flushed first, so that the report stands before the messages on `err` when both go to
        // the same console.
        out.flush();
        WriteUnreachableKeys(report, "; run klarix as an administrator", err);
        return report.summary.exitCode;
    } catch (const std::exception& e) {
        err << "klarix: stopped by an unexpected failure: " << e.what() << "\n";
    } catch (...) {
        err << "klarix: stopped by an unexpected failure\n";
    }
    // Reached only from the handlers above: a run that was cut short must not look clean to a
    // script.
    return kExitUnreachable;
}

}  // namespace klarix::cli
