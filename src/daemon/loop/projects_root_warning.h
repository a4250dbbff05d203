#pragma once

// The engine's one line about a projects root that exists but cannot be read, or is gone after
// it held chats: without it a closed or misplaced root would hold the figures still and the loop
// would run on, silent. Each cause is told once and told again only after the root could be read
// (or was gone before any chat) in between; the loop goes on either way and reads the root as
// soon as it can.

#include <string>

#include "base/log/failure_log.h"
#include "base/places/projects_root_state.h"

namespace tolvin::Daemon {

class ProjectsRootWarning {
  public:
    // Looks at `root` now and writes "<program>: WARNING <problem>" to standard error when it
    // cannot be read for a cause not told since it last could. A missing root that never held
    // chats is a new user's state: nothing is told, and a problem that comes back later is told
    // again. Answers what the look found.
    ProjectsRootState look(const std::string& root, ProjectsRootState::ChatsHeld held);

  private:
    FailureLog told_{FailureLog::Warnings{}};
};

}  // namespace tolvin::Daemon
