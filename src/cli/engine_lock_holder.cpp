/*
 * Tries for the engine lock in the runtime folder worked out from the environment and the
 * effective user id.
 */
#include "cli/engine_lock_holder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "base/places/app_paths.h"

namespace tolvin::cli {

std::optional<EngineLock> takeEngineLock() {
    const std::string folder = AppPaths::runtimeFolderPath(std::getenv("XDG_RUNTIME_DIR"),
                                                           ::geteuid(), AppPaths::kRunUserBase);
    // Only an empty result is reported here as a running engine; an exception passes through to
    // the caller.
    std::optional<EngineLock> lock = EngineLock::tryAcquire(folder);
    if (!lock) {
        fmt::print(stderr, "tolvind: another engine is already running (it holds {})\n",
                   EngineLock::pathIn(folder));
    }
    return lock;
}

}  // namespace tolvin::cli
