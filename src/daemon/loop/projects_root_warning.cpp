#include "daemon/loop/projects_root_warning.h"

#include <cstdio>

#include "base/log/program_name.h"
#include "base/places/projects_root_state.h"

namespace tolvin::Daemon {

void ProjectsRootWarning::look(const std::string& root) {
    std::optional<std::string> problem = ProjectsRootState::of(root).problemLine();
    if (problem == told_) return;
    told_ = std::move(problem);
    if (!told_) return;
    const std::string line = programName() + ": WARNING " + *told_ + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tolvin::Daemon
