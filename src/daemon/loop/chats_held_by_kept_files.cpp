#include "daemon/loop/chats_held_by_kept_files.h"

#include <exception>
#include <optional>

#include "base/files/whole_file.h"
#include "base/json/json_doc.h"
#include "daemon/engine/persisted_state_io.h"
#include "meter/receipt/receipt.h"

namespace tolvin::Daemon {

namespace {

constexpr ProjectsRootState::ChatsHeld held(bool yes) {
    return yes ? ProjectsRootState::ChatsHeld::yes : ProjectsRootState::ChatsHeld::no;
}

bool receiptCountsChats(const std::string& receiptPath) {
    const std::optional<std::string> text = readWholeFile(receiptPath);
    if (!text) return false;
    try {
        return receiptFromJson(json::parse(*text)).totals.sessions > 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

ProjectsRootState::ChatsHeld chatsHeldByScratchState(const std::string& scratchPath,
                                                     const std::string& root) {
    const std::optional<PersistedState> state = PersistedStateIO::load(scratchPath, root);
    return held(state && !state->fileOffsets.empty());
}

ProjectsRootState::ChatsHeld chatsHeldByKeptFiles(const std::string& root,
                                                  const std::string& receiptPath) {
    if (receiptCountsChats(receiptPath)) return ProjectsRootState::ChatsHeld::yes;
    // Asked second: finding the scratch file makes the runtime folder when it is missing.
    const std::optional<std::string> scratchPath = PersistedStateIO::defaultPath(root);
    return scratchPath ? chatsHeldByScratchState(*scratchPath, root)
                       : ProjectsRootState::ChatsHeld::no;
}

}  // namespace tolvin::Daemon
