#include "daemon/loop/projects_root_warning.h"

namespace tolvin::Daemon {

ProjectsRootState ProjectsRootWarning::look(const std::string& root,
                                            ProjectsRootState::ChatsHeld held) {
    ProjectsRootState state = ProjectsRootState::of(root, held);
    // The line names the root and the cause, and the root is the same at every look: the line
    // is its own cause.
    if (const auto problem = state.problemLine()) {
        told_.failed(*problem, *problem);
    } else {
        told_.succeeded();
    }
    return state;
}

}  // namespace tolvin::Daemon
