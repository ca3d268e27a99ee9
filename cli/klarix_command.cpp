#include "klarix_command.h"

#include <exception>

#include "backed_up_registry.h"
#include "command_line.h"
#include "dry_run_registry.h"
#include "fix_command.h"
#include "json_report.h"
#include "registry_file.h"
#include "repair_report.h"
#include "text_report.h"

#ifndef KLARIX_VERSION
#define KLARIX_VERSION "0"
#endif

namespace klarix::cli {

namespace {

// The dialog's message reports the quick check alone; the report says more.
class NoMessageBox : public FixMessageBox {
public:
    void Show(const char* /*text*/) override {}
};

RepairReport Run(Mode mode, ChangeCapture& registry) {
    ReportCollector collector(mode, registry);
    NoMessageBox box;
    OnFix(registry, box, &collector);
    return collector.Finish();
}

int Report(const RepairReport& report, const CommandLine& line, ReportOutput& out,
           ReportOutput& err) {
    if (line.json) {
        WriteJsonReport(report, out);
    } else {
        WriteTextReport(report, out);
    }
    out.flush();
    for (const UnreachableKey& key : UnreachableKeys(report)) {
        err << "klarix: cannot reach " << key.key << " (status " << key.status
            << (key.status == kErrorAccessDenied ? ": access denied" : "")
            << "); run klarix as an administrator\n";
    }
    return report.summary.exitCode;
}

int RunFix(const CommandLine& line, RegistryAccess& registry, ReportOutput& out,
           ReportOutput& err) {
    RegistryFileWriter backup;
    if (line.backup) {
        std::string reason;
        if (!backup.Open(line.backupPath, &reason)) {
            err << "klarix: cannot write the backup file \"" << line.backupPath << "\": " << reason
                << "; nothing was changed\n";
            return kExitUsage;
        }
    }
    BackedUpRegistry guarded(registry, line.backup ? &backup : nullptr);
    const RepairReport report = Run(Mode::Fix, guarded);
    const bool closed = backup.Close();
    if (guarded.RefusedChanges() || !closed) {
        err << "klarix: the backup file \"" << line.backupPath
            << "\" could not be written in full; " << guarded.RefusedChanges()
            << " change(s) were not made\n";
    }
    return Report(report, line, out, err);
}

}  // namespace

int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, ReportOutput& out,
              ReportOutput& err) {
    try {
        const CommandLine line = ParseCommandLine(args);
        if (!line.error.empty()) {
            err << "klarix: " << line.error << "\n" << UsageText();
            return kExitUsage;
        }
        switch (line.command) {
            case Command::Help: out << UsageText(); return kExitClean;
            case Command::Version: out << "klarix " << KLARIX_VERSION << "\n"; return kExitClean;
            case Command::Check: {
                DryRunRegistry dryRun(registry);
                return Report(Run(Mode::Check, dryRun), line, out, err);
            }
            case Command::Fix: return RunFix(line, registry, out, err);
            case Command::None: break;
        }
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "klarix: stopped by an unexpected failure: " << e.what() << "\n";
    } catch (...) {
        err << "klarix: stopped by an unexpected failure\n";
    }
    return kExitUnreachable;
}

}  // namespace klarix::cli
