#include "cli/loop_command.h"

#include <fmt/format.h>
#include <malloc.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

#include "base/files/file_system.h"
#include "base/places/engine_lock_keeper.h"
#include "base/places/projects_root.h"
#include "base/places/projects_root_state.h"
#include "base/processes/engine_thread.h"
#include "base/processes/resource_failure.h"
#include "base/processes/signal_shutdown.h"
#include "cli/engine_lock_holder.h"
#include "cli/projects_root_check.h"
#include "daemon/loop/chats_held_by_kept_files.h"
#include "daemon/loop/daemon.h"
#include "daemon/loop/daemon_options.h"

namespace tolvin::cli {

namespace {

// As often as the loop ticks: a second engine has at most this long to start beside this one.
constexpr std::chrono::milliseconds kLockKeepingInterval{1000};

// Whether the files the engine would write over show no chats read from the missing `root`. Files
// the process is refused a descriptor or memory to read show nothing yet: the loop reads them
// again after a pause.
bool noChatsKept(const std::string& root, const DaemonOptions& options) {
    try {
        return Daemon::rootStateGivenKeptFiles(root, options.receiptPath, options.scratchPath)
                   .kind == ProjectsRootState::Kind::missing;
    } catch (const std::exception& error) {
        if (isResourceFailure(error)) return false;
        throw;
    }
}

}  // namespace

int runLoopCommand() {
    const std::string root = ProjectsRoot::ofThisProcess(RealFileSystem::shared());
    const DaemonOptions options = DaemonOptions::applicationDefaults(root);
    std::optional<EngineLock> lock = takeEngineLock();
    if (!lock) return 2;
    // A root that exists but cannot be read is the engine's own warning, told as long as the
    // loop finds it so; so is one gone after it held chats, which the loop tells by the same
    // files (read only for a root that is not there).
    if (ProjectsRootState::of(root).kind == ProjectsRootState::Kind::missing &&
        noChatsKept(root, options)) {
        fmt::print(stderr, "tolvind: {}; the engine runs and reads it once it appears\n",
                   noProjectsFolderYet(root));
    }
    // glibc keeps small freed blocks unmerged in its fast bins. The blocks of a pass's threads
    // were merged only by the trim after the pass, into the top of each finished thread's heap,
    // and a trim gives back the free inside of those heaps but never their top, which stayed
    // resident. Without fast bins a freed block merges at once, and a
    // top past the trim threshold goes back then.
    mallopt(M_MXFAST, 0);
    // Installed before the engine starts, so that a signal sent during start-up is not lost.
    static const SignalShutdown shutdown;
    // Another engine that took the lock while the runtime folder was gone serves the feed now;
    // this one saves its scratch state and ends, as on SIGTERM.
    const EngineLockKeeper keeper(*lock, kLockKeepingInterval, [] {
        fmt::print(stderr, "tolvind: another engine took the engine lock; this one stops\n");
        std::fflush(stderr);
        ::raise(SIGTERM);
    });
    runOnEngineThread([&options] { Daemon::runForever(options, shutdown); });
    return 0;  // not reached: the loop ends the process, which also lets go of the lock
}

}  // namespace tolvin::cli
