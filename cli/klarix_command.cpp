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

}  // namespace

bool RunRepair(const CommandLine& line, RegistryAccess& registry, std::ostream& err,
               RepairReport* report) {
    if (line.command == Command::Check) {
        DryRunRegistry dryRun(registry);
        *report = Run(Mode::Check, dryRun);
        return true;
    }
    RegistryFileWriter backup;
    if (line.backup) {
        std::string reason;
        if (!backup.Open(line.backupPath, &reason)) {
            err << "klarix: cannot write the backup file \"" << line.backupPath << "\": " << reason
                << "; nothing was changed\n";
            return false;
        }
    }
    BackedUpRegistry guarded(registry, line.backup ? &backup : nullptr);
    *report = Run(Mode::Fix, guarded);
    const bool closed = backup.Close();
    if (guarded.RefusedChanges() || !closed) {
        err << "klarix: the backup file \"" << line.backupPath
            << "\" could not be written in full; " << guarded.RefusedChanges()
            << " change(s) were not made\n";
    }
    return true;
}

void WriteReport(const RepairReport& report, bool json, std::ostream& out) {
    if (json) {
        WriteJsonReport(report, out);
    } else {
        WriteTextReport(report, out);
    }
}

void WriteUnreachableKeys(const RepairReport& report, const char* advice, std::ostream& err) {
    for (const UnreachableKey& key : UnreachableKeys(report)) {
        err << "klarix: cannot reach " << key.key << " (status " << key.status
            << (key.status == kErrorAccessDenied ? ": access denied" : "") << ")" << advice << "\n";
    }
}

int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, std::ostream& out,
              std::ostream& err) {
    try {
        const CommandLine line = ParseCommandLine(args);
        if (!line.error.empty()) {
            err << "klarix: " << line.error << "\n" << UsageText();
            return kExitUsage;
        }
        switch (line.command) {
            case Command::Help: out << UsageText(); return kExitClean;
            case Command::Version: out << VersionText(); return kExitClean;
            case Command::Check:
            case Command::Fix: {
                RepairReport report;
                if (!RunRepair(line, registry, err, &report)) return kExitUsage;
                WriteReport(report, line.json, out);
                out.flush();
                WriteUnreachableKeys(report, "; run klarix as an administrator", err);
                return report.summary.exitCode;
            }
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
