#include "stop_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace klarix::hive {

namespace {

struct CreatedFile {
    TreeWalk walk;
    std::string name;
    bool live = false;
};

struct HiveToReplace {
    std::string path;
    std::string shown;
    bool replaced = false;
    bool live = false;
};

// Read by the handler, changed only with the stop signals held.
std::vector<CreatedFile>& Created() {
    static auto* files = new std::vector<CreatedFile>;
    return *files;
}
std::vector<HiveToReplace>& Hives() {
    static auto* hives = new std::vector<HiveToReplace>;
    return *hives;
}
// What a stop can say of the hives: before any is replaced, while they are
// being replaced (the list says which), or once the run is over.
enum Phase : int { kBeforeReplacing, kReplacing, kOver };
volatile sig_atomic_t phase = kBeforeReplacing;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

void Put(const char* text) {
    const std::size_t length = std::strlen(text);
    for (std::size_t done = 0; done < length;) {
        const ssize_t put = ::write(2, text + done, length - done);
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

void PutHives(bool replaced) {
    bool any = false;
    for (const HiveToReplace& hive : Hives()) {
        if (!hive.live || hive.replaced != replaced) continue;
        Put(" ");
        Put(hive.shown.c_str());
        any = true;
    }
    if (!any) Put(" none");
}

void OnStop(int signal) {
    bool removed = false;
    for (const CreatedFile& file : Created()) {
        if (!file.live) continue;
        WalkStop stop;
        const int dir = OpenWalked(file.walk, &stop);
        if (dir < 0) continue;
        if (::unlinkat(dir, file.name.c_str(), 0) == 0) removed = true;
        ::close(dir);
    }
    Put(signal == SIGINT ? "klarix: stopped (SIGINT)" : signal == SIGHUP ? "klarix: stopped (SIGHUP)"
                                                                         : "klarix: stopped (SIGTERM)");
    if (phase == kReplacing) {
        Put("; replaced:");
        PutHives(true);
        Put("; not replaced:");
        PutHives(false);
    } else if (phase == kBeforeReplacing) {
        Put("; no hive file was replaced");
    }
    Put(removed ? "; the files it had made for the hives not replaced were removed\n" : "\n");
    // Ended by the signal itself, as the caller expects. The default goes
    // back only now, while the stop signals are still held: put back on
    // entry (SA_RESETHAND), a second signal sent at once (as timeout(1)
    // sends one to the process and one to its group) could end the process
    // before the handler had removed a thing.
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);  // not reached
}

}  // namespace

void InstallStopHandlers() {
    Created();
    Hives();
    struct sigaction action {};
    action.sa_handler = OnStop;
    action.sa_mask = StopSet();
    action.sa_flags = 0;
    for (int signal : kStopSignals) {
        // A stop signal ignored by whoever started the run (nohup) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

StopsHeld::StopsHeld() {
    const sigset_t set = StopSet();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

StopsHeld::~StopsHeld() {
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

int NoteCreated(const TreeWalk& walk, const std::string& name) {
    StopsHeld held;
    std::vector<CreatedFile>& files = Created();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].live) continue;
        files[i] = {walk, name, true};
        return static_cast<int>(i);
    }
    files.push_back({walk, name, true});
    return static_cast<int>(files.size() - 1);
}

void ForgetCreated(int token) {
    if (token < 0) return;
    StopsHeld held;
    Created()[static_cast<std::size_t>(token)].live = false;
}

void NoteHiveToReplace(const std::string& path, const std::string& shown) {
    StopsHeld held;
    Hives().push_back({path, shown, false, true});
    phase = kReplacing;
}

void NoteHiveReplaced(const std::string& path) {
    StopsHeld held;
    for (HiveToReplace& hive : Hives()) {
        if (hive.live && hive.path == path) hive.replaced = true;
    }
}

void ForgetRun() {
    StopsHeld held;
    Hives().clear();
    Created().clear();
    phase = kOver;
}

}  // namespace klarix::hive
