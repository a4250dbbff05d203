#include "daemon/loop/unreadable_warning.h"

namespace tolvin::Daemon {

void UnreadableWarning::look(const UnreadableEntries& found, const std::string& root) {
    if (found == toldOf_) return;
    // Told of the set as a whole: another set is another cause, whatever was told before.
    told_.succeeded();
    toldOf_ = found;
    if (found.empty()) return;
    const std::string line = found.line(root, kFiguresLeaveThemOut);
    told_.failed(line, line);
}

}  // namespace tolvin::Daemon
