#pragma once

#include <optional>

#include "base/places/engine_lock.h"

namespace tolvin::cli {

// Takes this user's engine lock for a command that runs the engine. When another engine holds
// it, prints one line on stderr naming the lock file and returns nothing (exit status 2). A
// runtime folder that cannot be used throws with its reason.
std::optional<EngineLock> takeEngineLock();

}  // namespace tolvin::cli
