#pragma once

// The engine's one line about a projects root that exists but cannot be read: without it a
// closed or misplaced root meters as an empty history and the loop runs on, silent. Each cause
// is told once and told again only after the root could be read (or was gone) in between; the
// loop goes on either way and reads the root as soon as it can.

#include <string>

#include "base/log/failure_log.h"

namespace tolvin::Daemon {

class ProjectsRootWarning {
  public:
    // Looks at `root` now and writes "<program>: WARNING <problem>" to standard error when it
    // cannot be read for a cause not told since it last could. A missing root is a new user's
    // state: nothing is told, and a problem that comes back later is told again.
    void look(const std::string& root);

  private:
    FailureLog told_{FailureLog::Warnings{}};
};

}  // namespace tolvin::Daemon
