#include "daemon/loop/chats_held_by_kept_files.h"

#include "daemon/engine/persisted_state_io.h"
#include "daemon/loop/kept_figure_parts.h"
#include "daemon/loop/left_out_what_was_read.h"
#include "daemon/loop/root_during_pass.h"
#include "meter/receipt/receipt_file.h"

namespace tolvin::Daemon {

KeptFiles keptFilesOf(const std::string& root, const std::string& receiptPath,
                      const std::optional<std::string>& scratchPath) {
    const std::optional<std::string> scratch =
        scratchPath ? scratchPath : PersistedStateIO::defaultPath(root);
    // The scratch state as the loop restores it for `root`: a loop started now holds the chats it
    // read.
    const std::optional<PersistedState> state =
        scratch ? PersistedStateIO::load(*scratch, root) : std::nullopt;
    KeptFiles kept;
    kept.showChats = ReceiptFile::countsChatsReadFrom(receiptPath, root) ||
                     (state && !state->fileOffsets.empty());
    kept.parts = keptFigureParts(state ? state->keptOdometer : std::nullopt, receiptPath, root);
    if (!kept.parts && state) kept.readBefore = transcriptsReadBefore(*state);
    return kept;
}

namespace {

ProjectsRootState givenKeptFiles(const std::string& root, const KeptFiles& kept) {
    if (kept.parts) return ProjectsRootState::of(root, chatsHeldIn(*kept.parts));
    // A readable root is asked as well: an empty folder in its place holds none of the chats.
    return ProjectsRootState::of(root, kept.showChats ? ProjectsRootState::ChatsHeld::yes
                                                      : ProjectsRootState::ChatsHeld::no);
}

}  // namespace

ProjectsRootState rootStateGivenKeptFiles(const std::string& root, const KeptFiles& kept) {
    const ProjectsRootState state = ProjectsRootState::of(root);
    if (state.kind == ProjectsRootState::Kind::unreadable) return state;
    return givenKeptFiles(root, kept);
}

ProjectsRootState rootStateGivenKeptFiles(const std::string& root, const std::string& receiptPath,
                                          const std::optional<std::string>& scratchPath,
                                          std::optional<KeptFiles>* read) {
    // Asked first: finding the scratch file makes the runtime folder when it is missing.
    const ProjectsRootState state = ProjectsRootState::of(root);
    if (state.kind == ProjectsRootState::Kind::unreadable) return state;
    KeptFiles kept = keptFilesOf(root, receiptPath, scratchPath);
    const ProjectsRootState given = givenKeptFiles(root, kept);
    if (read != nullptr) *read = std::move(kept);
    return given;
}

}  // namespace tolvin::Daemon
