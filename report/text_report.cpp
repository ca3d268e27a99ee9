/*
 * Turns a finished repair report into plain text, block by block. WriteTextReport walks the
 * report's parts in a fixed order and passes command keys and policies to block writers, which
 * build their state, found and action lines from small helpers that return strings. What is
 * written goes through the ReportOutput the caller passes in. SummaryLine and ReplayText return
 * their text instead of writing it, so the same wording can be used elsewhere. The report is only
 * read, and nothing is kept between calls.
 */
#include "text_report.h"

#include "described_data.h"
#include "escaped_text.h"
#include "registry_names.h"

namespace klarix::report {

using decorators::KeyName;

namespace {

// Empty on success, so callers can append it without a test; otherwise the leading space is part
// of the note, as in " (status 5)".
std::string StatusNote(RegStatus status) {
    return status == kErrorSuccess ? "" : " (status " + std::to_string(status) + ")";
}

// An empty result means there was no value, and the callers then leave out the whole "found" line.
std::string FoundLine(const FoundValue& found) {
    if (!found.present) return "";
    // Data that was not read whole is not shown at all, since a part could pass for the full
    // value.
    if (!found.complete) {
        std::string line = TypeName(found.type) + ", too long to read in full";
        // A size of zero is left out here rather than printed as "0 bytes".
        if (found.size) line += " (" + std::to_string(found.size) + " bytes)";
        return line;
    }
    // The count is of the raw bytes held, not of the characters in the description, so the two can
    // differ.
    return DescribeData(found.type, found.data, true) + " (" + TypeName(found.type) + ", " +
           std::to_string(found.data.size()) + " bytes)";
}

// Only the two restore wordings use the second argument, which the caller has already quoted; for
// the other actions it may be empty.
std::string ActionText(Action action, const std::string& what) {
    switch (action) {
        case Action::None: return "none";
        case Action::Restored: return "restored to " + what;
        case Action::WouldRestore: return "would restore to " + what;
        case Action::Cleared: return "cleared to zero";
        case Action::WouldClear: return "would clear to zero";
        case Action::Deleted: return "deleted";
        case Action::WouldDelete: return "would delete";
        case Action::Failed: return "failed";
        case Action::NotAddressable: return ActionName(action);
    }
    // Reached only by a value that matches no case. The switch has no default label, so a compiler
    // can warn when a new action is added without its wording.
    return "?";
}

// Exactly 1 takes the singular, so zero reads "0 items".
std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A key behind a link is not looked into, whatever the action would have been.
std::string StateLine(ItemState state, RegStatus status) {
    if (state == ItemState::RegistryLink) {
        return std::string(StateName(state)) + ", left alone: a link is never followed" +
               StatusNote(status);
    }
    return StateName(state) + StatusNote(status);
}

void WriteCommandKey(const CommandKeyEntry& entry, ReportOutput& out) {
    out << "  " << KeyName(entry.root, entry.path) << "\n";
    out << "    state:  " << StateLine(entry.state, entry.status) << "\n";
    const std::string found = FoundLine(entry.found);
    if (!found.empty()) out << "    found:  " << found << "\n";
    out << "    action: " << ActionText(entry.action, QuotedText(entry.expected)) << "\n";
}

// Serves both the current user's policy and the given user's. The key arrives as display text, and
// the value name is joined to it here. The block opens with its own blank line, which
// WriteCommandKey does not do.
void WritePolicy(const PolicyEntry& policy, const std::string& key, const char* heading,
                 ReportOutput& out) {
    out << "\n" << heading << "\n  " << key << "\\" << kPolicyValueName << "\n";
    out << "    state:  " << StateLine(policy.state, policy.status) << "\n";
    const std::string found = FoundLine(policy.found);
    if (!found.empty()) out << "    found:  " << found << "\n";
    out << "    action: " << ActionText(policy.action, "") << "\n";
}

}  // namespace

std::string ReplayText(const LogReplaySummary& replay) {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    std::string text = "  " + EscapedName(replay.hive) + ": was dirty (sequence numbers " +
                       n(replay.primarySequence) + " and " + n(replay.secondarySequence) +
                       "); examined as recovered from its logs\n";
    text += "    format: " + replay.format + "\n";
    if (replay.baseBlockFromLog) {
        // The list of entries can be empty even when the base block came from a log, and front()
        // on an empty vector is undefined, hence the test first.
        text += "    base block: its own was damaged; taken from " +
                EscapedName(replay.entries.empty() ? std::string() : replay.entries.front().log) +
                "\n";
    }
    // Entries in runs from one log.
    for (std::size_t i = 0; i < replay.entries.size();) {
        // The run is [i, j). Entry i matches itself, so j moves at least one step and the loop
        // ends. Only neighbours are joined: logs A, A, B give two lines, but A, B, A give three.
        std::size_t j = i;
        std::uint64_t pages = 0;
        while (j < replay.entries.size() && replay.entries[j].log == replay.entries[i].log) {
            pages += replay.entries[j].pages;
            ++j;
        }
        const auto& first = replay.entries[i];
        const auto& last = replay.entries[j - 1];
        // A dirty vector run names its first sequence number only; other formats give one entry or
        // a range. Three entries numbered 7 to 9 with 2, 1 and 4 pages read "entries 7 to 9 (7
        // pages)".
        text += "    " + EscapedName(first.log) + ": " +
                (replay.format == "dirty vector"
                     ? "dirty pages of sequence number " + n(first.sequence)
                     : (j - i == 1 ? "entry " + n(first.sequence)
                                   : "entries " + n(first.sequence) + " to " + n(last.sequence))) +
                " (" + n(pages) + (pages == 1 ? " page" : " pages") + ")\n";
        i = j;
    }
    // One field fills both places, because the primary and secondary numbers agree once a hive is
    // recovered.
    text += "    sequence numbers afterwards: " + n(replay.sequenceAfter) + " and " +
            n(replay.sequenceAfter) + "\n";
    return text;
}

std::string SummaryLine(const RepairReport& report) {
    const Summary& s = report.summary;
    std::string line = "Summary: ";
    if (report.mode == Mode::Check) {
        // Fix leaves some damage alone (a link, a value its name does not
        // address): say which part it would repair, not that it would all.
        const int leftAlone = s.damaged - s.wouldRepair;
        // With 5 damaged and 3 repairable, 2 are left alone, and the plan reads "fix would repair
        // 3 of them and leave 2 alone". With nothing damaged the first branch sets a plan that the
        // line below does not use.
        std::string plan;
        if (leftAlone == 0) {
            plan = "fix would repair them";
        } else if (s.wouldRepair == 0) {
            plan = s.damaged == 1 ? "fix would leave it alone" : "fix would leave them alone";
        } else {
            plan = "fix would repair " + std::to_string(s.wouldRepair) + " of them and leave " +
                   std::to_string(leftAlone) + " alone";
        }
        // The joins bind tighter than the conditional, so the whole "found, nothing changed" text
        // is its first branch.
        line += s.damaged ? Plural(s.damaged, "damaged item", "damaged items") + " found, " +
                                "nothing changed (" + plan + ")"
                          : "nothing to repair";
    } else {
        line += Plural(s.repaired, "item", "items") + " repaired, " +
                (s.left ? Plural(s.left, "item", "items") + " still damaged"
                        : std::string("nothing left damaged"));
    }
    // This continues the clause above, so it must come before the exit code closes the sentence
    // with a full stop.
    if (s.unreachable) {
        // What was not reached was not examined: say so, lest "nothing" mislead.
        line += " among the keys reached; " + Plural(s.unreachable, "key", "keys") +
                " could not be reached";
    }
    line += "; exit code " + std::to_string(s.exitCode) + ".";
    return line;
}

void WriteTextReport(const RepairReport& report, ReportOutput& out) {
    out << (report.mode == Mode::Check ? "klarix check: nothing has been changed\n"
                                       : "klarix fix\n");
    out << "\nCommand keys:\n";
    for (const CommandKeyEntry& entry : report.commandKeys) WriteCommandKey(entry, out);

    WritePolicy(report.policy, KeyName(kHkeyCurrentUser, kPolicyKeyPath), "Policy value:", out);
    // The starting user's fields are read only when this flag is set.
    if (report.hasStartingUser) {
        WritePolicy(report.startingUserPolicy,
                    KeyName(kHkeyUsers, StartingUserPolicyPath(report.startingUserSid)),
                    "Policy value of the given user:", out);
        out << "\nCommand keys of the given user's own classes:\n";
        for (const CommandKeyEntry& entry : report.startingUserClasses) {
            // Entries not marked as seen are skipped here, while the command keys above are all
            // listed.
            if (entry.seen) WriteCommandKey(entry, out);
        }
    }

    for (const RunKeyEntry& run : report.runKeys) {
        // Each view prints the same key path, so the view's name in the heading is what tells the
        // blocks apart.
        out << "\nRun key (" << ViewName(run.view) << " view):\n  "
            << KeyName(kHkeyLocalMachine, kAutorunKeyPath) << "\n";
        // A walk that stopped at its step bound shows the number of steps taken in place of a
        // status note.
        out << "    state:  "
            << (run.state == ItemState::NotFullyExamined &&
                        run.walk.end == AutorunWalkEnd::StepBound
                    ? StateName(run.state) + std::string(" (stopped after ") +
                          std::to_string(run.walk.steps) + " steps)"
                    : StateLine(run.state, run.status))
            << "\n";
        // A value whose type is not known is described as a REG_SZ string.
        for (const RunValueEntry& value : run.values) {
            out << "    " << ActionText(value.action, "") << StatusNote(value.status) << ": "
                << QuotedText(value.name) << " = "
                << DescribeData(value.typeKnown ? value.type : kRegSz, value.data, true) << "\n";
        }
    }
    out << "\n" << SummaryLine(report) << "\n";
}

}  // namespace klarix::report
