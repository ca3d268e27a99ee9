#include "isolated_write.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "stop_cleanup.h"

namespace klarix::hive {

namespace {

// The writer child's exit code for an ordinary failure it has described.
constexpr int kWriterFailed = 3;

}  // namespace

IsolatedWrite ApplyAndWriteIsolated(HiveRegistry& registry, HiveFile& hive, FileOps& ops, int out,
                                    const std::string& label, std::string* error) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        *error = label + ": cannot start the writer: " + ErrnoReason();
        return IsolatedWrite::Failed;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        *error = label + ": cannot start the writer: " + ErrnoReason();
        return IsolatedWrite::Failed;
    }
    if (child == 0) {
        ::close(channel[0]);
        // A parent killed before this line has already gone: its death
        // signal would never come, so that is checked right after.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(kWriterFailed);
        // A stop is the parent's to handle (it ends this process); an abort
        // in hivex ends this process plainly, whatever handler the parent
        // installed.
        ResetStopHandlers();
        std::signal(SIGABRT, SIG_DFL);
        std::string failure;
        const bool written =
            registry.ApplyChanges(hive, &failure) && ops.WriteHive(hive, out, label, &failure);
        if (!written && ::write(channel[1], failure.data(), failure.size()) < 0) failure.clear();
        ::_exit(written ? 0 : kWriterFailed);
    }
    ::close(channel[1]);
    NoteWriter(child);
    std::string failure;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        failure.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    NoteWriter(0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return IsolatedWrite::Written;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kWriterFailed) {
        *error = failure;
        return IsolatedWrite::Failed;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) {
        *error = hive.Path() + ": damaged: hivex gave up on it while changing it";
        return IsolatedWrite::HiveRejected;
    }
    *error = hive.Path() + ": the writer stopped unexpectedly";
    return IsolatedWrite::Crashed;
}

}  // namespace klarix::hive
