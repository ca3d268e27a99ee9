#include "klarix_command.h"

#include <exception>
#include <sstream>

#include "backed_up_registry.h"
#include "command_line.h"
#include "dry_run_registry.h"
#include "escaped_text.h"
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

void WarnUnreachable(const RepairReport& report, std::ostream& err) {
    for (const UnreachableKey& key : UnreachableKeys(report)) {
        if (key.partly) {
            err << "klarix: could not examine every value of " << key.key << " (status "
                << key.status << ")\n";
            continue;
        }
        err << "klarix: cannot reach " << key.key << " (status " << key.status
            << (key.status == kErrorAccessDenied ? ": access denied" : "")
            << "); run klarix as an administrator\n";
    }
}

int Report(const RepairReport& report, const CommandLine& line, std::ostream& out,
           std::ostream& err) {
    if (line.json) {
        WriteJsonReport(report, out);
    } else {
        WriteTextReport(report, out);
    }
    out.flush();
    WarnUnreachable(report, err);
    return report.summary.exitCode;
}

// False if the backup file cannot be created: nothing is then changed.
bool RunFix(const CommandLine& line, RegistryAccess& registry, std::ostream& err,
            RepairReport* report) {
    RegistryFileWriter backup;
    if (line.backup) {
        std::string reason;
        if (!backup.Open(line.backupPath, &reason)) {
            err << "klarix: cannot write the backup file \"" << EscapedName(line.backupPath)
                << "\": " << reason << "; nothing was changed\n";
            return false;
        }
    }
    BackedUpRegistry guarded(registry, line.backup ? &backup : nullptr);
    *report = Run(Mode::Fix, guarded);
    const bool closed = backup.Close();
    if (guarded.RefusedChanges() || !closed) {
        err << "klarix: the backup file \"" << EscapedName(line.backupPath)
            << "\" could not be written in full; " << guarded.RefusedChanges()
            << " change(s) were not made\n";
    }
    return true;
}

// The report of check or fix; false for a backup file that cannot be created.
bool Execute(const CommandLine& line, RegistryAccess& registry, std::ostream& err,
             RepairReport* report) {
    if (line.command == Command::Check) {
        DryRunRegistry dryRun(registry);
        *report = Run(Mode::Check, dryRun);
        return true;
    }
    return RunFix(line, registry, err, report);
}

}  // namespace

// Runs the command line: for check and fix `produce` is given the report;
// help, the version and usage errors are answered here. Whatever it throws
// ends the run as a failure.
template <typename Produce>
int Dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const Produce& produce) {
    try {
        const CommandLine line = ParseCommandLine(args);
        if (!line.error.empty()) {
            err << "klarix: " << line.error << "\n" << UsageText();
            return kExitUsage;
        }
        switch (line.command) {
            case Command::Help: out << UsageText(); return kExitClean;
            case Command::Version: out << "klarix " << KLARIX_VERSION << "\n"; return kExitClean;
            case Command::Check:
            case Command::Fix: return produce(line);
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

int RunKlarix(const std::vector<std::string>& args, RegistryAccess& registry, std::ostream& out,
              std::ostream& err) {
    return Dispatch(args, out, err, [&](const CommandLine& line) {
        RepairReport report;
        if (!Execute(line, registry, err, &report)) return kExitUsage;
        return Report(report, line, out, err);
    });
}

bool RunKlarixForReport(const std::vector<std::string>& args, RegistryAccess& registry,
                        std::ostream& err, RepairReport* report, int* code) {
    bool produced = false;
    std::ostringstream unused;  // help and the version are not reports
    *code = Dispatch(args, unused, err, [&](const CommandLine& line) {
        if (!Execute(line, registry, err, report)) return kExitUsage;
        WarnUnreachable(*report, err);
        produced = true;
        return report->summary.exitCode;
    });
    if (*code == kExitClean && !produced) *code = kExitUsage;
    return produced;
}

}  // namespace klarix::cli
