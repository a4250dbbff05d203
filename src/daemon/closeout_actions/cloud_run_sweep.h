#pragma once

// At a start of the desktop program: the cloud runs an earlier life of it left when it died
// (their run files are still there) are recorded in their chats' stores, as every run that
// reached the launcher is recorded (left_run_record.h): a run whose claude completed by itself
// meanwhile as the finish it was, any other that ended as a failed dispatch, "Tolvin quit
// during the finish". A run whose claude still runs is not ended: it is what the start hands
// on to be watched to its end (left_run_watch.h), its file left in place, so that every program
// shows its chat as finishing and none starts a second paid run of it meanwhile. Only a run
// past the time limit a finish runs under is ended with its process group, as the launcher
// would have stopped it. Nothing is left running that no record or watch tells of.
//
// Only run files the program can read as its own are taken (cloud_run_folder.h), and a process
// group is signalled only when its leader is provably the run's claude process: its id is a
// process id other than init's, it leads a group that is not this program's, it started at the
// recorded instant, and its environment holds the run's mark.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files/file_system.h"
#include "base/processes/process.h"
#include "base/processes/process_identity.h"
#include "closeout/store/cloud_run_folder.h"
#include "daemon/closeout_actions/left_run_record.h"

namespace tolvin::CloudRunSweep {

// How long a leftover run is given to end after SIGTERM before its group is killed.
inline constexpr std::chrono::milliseconds kEndGrace{2000};
// The time limit a finish runs under (the launcher's default).
inline const std::chrono::milliseconds kTimeLimit = process::Limits{}.timeLimit;

// A left run whose claude still runs: provably the process launched, started at `startTicks`.
struct Going {
    CloudRunFolder::Found found;
    pid_t claude = 0;
    std::uint64_t startTicks = 0;
};

struct Swept {
    std::vector<LeftRunRecord::Recorded> recorded;  // in run file name order
    std::vector<Going> going;
};

// The start's sweep of every run file under the store base. A run whose launching program
// still runs (another session of it sharing the store base) is left alone, file and all; one
// whose claude still runs is handed on, unless launched longer than `timeLimit` before `now`
// (then it is ended and recorded failed with the launcher's words for it); every other is
// recorded and its files removed. A run file whose chat has no store any more is removed; one
// whose record cannot be saved stays for the next start. What killed writers of run files left
// is removed first (CloudRunFolder::removeLeftWrites). A completed run is priced from its
// transcript under `projectsRoot`. `now` is in seconds since 1 January 2001, as records keep
// instants; `send` stands in for kill(2) in tests. Never throws.
Swept sweepLeftRuns(const std::string& storeBase, const std::string& projectsRoot,
                    const FileSystem& fm, double now,
                    std::chrono::milliseconds timeLimit = kTimeLimit,
                    std::chrono::milliseconds grace = kEndGrace,
                    const process::SignalSender& send = {});

// The same for one chat, before this program starts a finish of it (it runs one finish of a
// chat at a time): the chat's run file is then left from an earlier run unless another program
// that still runs owns it, and is ended and recorded as at a start, this program's own file
// among them (one whose record could not be saved). The desk starts no finish of a chat whose
// left run it sees going (CloudRunOwner::leftGoing). Never throws.
void endLeftRunOf(const std::string& storeBase, const std::string& chatSessionId,
                  const std::string& projectsRoot, const FileSystem& fm, double now,
                  std::chrono::milliseconds grace = kEndGrace);

// Ends the going run's process group (SIGTERM, then SIGKILL after `grace`) while its leader is
// still the very process; true when it was still going.
bool endGoing(const Going& going, std::chrono::milliseconds grace,
              const process::SignalSender& send = {});

}  // namespace tolvin::CloudRunSweep
