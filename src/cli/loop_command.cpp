#include "cli/loop_command.h"

#include <fmt/format.h>

#include <optional>

#include "base/engine_thread.h"
#include "base/file_system.h"
#include "base/projects_root.h"
#include "cli/engine_lock_holder.h"
#include "cli/projects_root_check.h"
#include "cli/signal_shutdown.h"
#include "daemon/loop/daemon.h"
#include "daemon/loop/daemon_options.h"

namespace tolvin::cli {

int runLoopCommand() {
    const std::string root = ProjectsRoot::ofThisProcess(RealFileSystem::shared());
    const DaemonOptions options = DaemonOptions::applicationDefaults(root);
    std::optional<EngineLock> lock = takeEngineLock();
    if (!lock) return 2;
    if (auto why = whyNoProjectsFolder(root)) {
        fmt::print(stderr, "tolvind: {}; the engine runs and reads it once it appears\n", *why);
    }
    // Installed before the engine starts, so that a signal sent during start-up is not lost.
    static const SignalShutdown shutdown;
    runOnEngineThread([&options] { Daemon::runForever(options, shutdown); });
    return 0;  // not reached: the loop ends the process, which also lets go of the lock
}

}  // namespace tolvin::cli
