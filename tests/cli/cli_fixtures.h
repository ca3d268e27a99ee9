// Registries for the command-line tests, and a way to run klarix on one.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "klarix_command.h"
#include "memory_registry.h"
#include "worm_damage.h"

namespace klarix::cli::testing {

struct Run {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline Run RunOn(RegistryAccess& registry, const std::vector<std::string>& args,
                 const SystemFacts& system = {}) {
    std::ostringstream out;
    std::ostringstream err;
    Run run;
    run.exitCode = RunKlarix(args, registry, out, err, system);
    run.out = out.str();
    run.err = err.str();
    return run;
}

#if defined(KLARIX_VALIDATOR) && !defined(_WIN32)
// Checks report files (a list of quoted paths, each after a space) against
// the schema, with the Python validator; its exit status.
inline int ValidateReports(const std::string& files) {
    const std::string command =
        std::string("python3 '") + KLARIX_VALIDATOR + "' '" + KLARIX_REPORT_SCHEMA + "'" + files;
    // The validator is a Python program: a shell runs it, with the paths quoted.
    return std::system(command.c_str());  // NOLINT(cert-env33-c)
}
#endif

// Some of everything: rows damaged in different ways, rows missing or
// without a value, a hijack too long to read, the policy as a string, and
// marked Run values next to each other and among honest ones.
inline void PlantPartialDamage(MemoryRegistry& r) {
    using klarix::testing::kHonestAutorun;
    using klarix::testing::kWormAutorun;
    using klarix::testing::kWormCommand;
    for (const CommandKeyRepair& row : kRepairTable)
        r.PutString(row.root, row.path, "", row.expected);
    r.PutString(kHkeyClassesRoot, "exefile\\shell\\open\\command", "", kWormCommand);
    r.PutString(kHkeyClassesRoot, "comfile\\shell\\open\\command", "",
                "\"%1\" %* ");  // trailing space
    r.PutString(kHkeyClassesRoot, "batfile\\shell\\open\\command", "", "w\x1b[2J\xff%1",
                kRegExpandSz);
    r.RemoveKey(kHkeyClassesRoot, "piffile");
    r.RemoveValue(kHkeyClassesRoot, "regfile\\shell\\open\\command", "");
    r.PutString(kHkeyClassesRoot, "scrfile\\shell\\config\\command", "",
                std::string(200, 'x') + " %1");
    r.PutString(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, "1");
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Tray", kHonestAutorun);
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "vorbel", kWormAutorun);
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "vorbel2", std::string("x.exe autorun"));
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Upper", "x.EXE autorun");
    r.PutValue(kHkeyLocalMachine, kAutorunKeyPath, "bin", kRegBinary,
               StringData("y.exe autorun\x01"));
}

}  // namespace klarix::cli::testing
