// What a run that is stopped (SIGINT, SIGTERM, SIGHUP) leaves: the files it
// made for hives it has not replaced are removed, the backups of the hives
// it replaced are kept, and one line on stderr says which hives were
// replaced and which were not. The process then ends by the signal, as it
// would have without the handler.
//
// Creating a file and recording it, and replacing a hive and recording
// that, happen with the stop signals held (StopsHeld), so that no stop falls
// between the act and its record.
#pragma once


#include <csignal>
#include <string>

#include "tree_walk.h"

namespace klarix::hive {

void InstallStopHandlers();

class StopsHeld {
public:
    StopsHeld();
    ~StopsHeld();
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

private:
    sigset_t previous_;
};

// A file this run created in the directory `walk` leads to; the token
// forgets it (-1 is no file).
int NoteCreated(const TreeWalk& walk, const std::string& name);
void ForgetCreated(int token);

// A hive to be replaced, with the name the report shows for it; and once it is.
void NoteHiveToReplace(const std::string& path, const std::string& shown);
void NoteHiveReplaced(const std::string& path);
// Everything noted is forgotten: the run is over, and a stop after this
// says nothing of the hives.
void ForgetRun();


}  // namespace klarix::hive
