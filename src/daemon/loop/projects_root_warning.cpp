#include "daemon/loop/projects_root_warning.h"

#include "base/places/projects_root_state.h"

namespace tolvin::Daemon {

void ProjectsRootWarning::look(const std::string& root) {
    // The line names the root and the cause, and the root is the same at every look: the line
    // is its own cause.
    if (const auto problem = ProjectsRootState::of(root).problemLine()) {
        told_.failed(*problem, *problem);
    } else {
        told_.succeeded();
    }
}

}  // namespace tolvin::Daemon
