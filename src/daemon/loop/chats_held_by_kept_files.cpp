#include "daemon/loop/chats_held_by_kept_files.h"

#include "daemon/engine/persisted_state_io.h"
#include "meter/receipt/receipt_file.h"

namespace tolvin::Daemon {

namespace {

// The scratch state at `scratchPath`, as the loop restores it for `root`: a loop started now
// holds the chats it read.
bool scratchStateHoldsChats(const std::string& scratchPath, const std::string& root) {
    const std::optional<PersistedState> state = PersistedStateIO::load(scratchPath, root);
    return state && !state->fileOffsets.empty();
}

bool keptFilesShowChats(const std::string& root, const std::string& receiptPath,
                        const std::optional<std::string>& scratchPath) {
    if (ReceiptFile::countsChatsReadFrom(receiptPath, root)) return true;
    // Asked second: finding the scratch file makes the runtime folder when it is missing.
    const std::optional<std::string> scratch =
        scratchPath ? scratchPath : PersistedStateIO::defaultPath(root);
    return scratch && scratchStateHoldsChats(*scratch, root);
}

}  // namespace

ProjectsRootState rootStateGivenKeptFiles(const std::string& root, const std::string& receiptPath,
                                          const std::optional<std::string>& scratchPath) {
    ProjectsRootState state = ProjectsRootState::of(root);
    // A readable root is asked as well: an empty folder in its place holds none of the chats.
    if (state.kind == ProjectsRootState::Kind::unreadable ||
        !keptFilesShowChats(root, receiptPath, scratchPath)) {
        return state;
    }
    return ProjectsRootState::of(root, ProjectsRootState::ChatsHeld::yes);
}

}  // namespace tolvin::Daemon
