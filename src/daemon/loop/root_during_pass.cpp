#include "daemon/loop/root_during_pass.h"

#include <mutex>
#include <utility>

namespace tolvin::Daemon {

namespace {

std::uint64_t awayLooks(TickState& state) {
    std::lock_guard lock(state.stateLock);
    return state.rootAwayLooks;
}

}  // namespace

ProjectsRootState::ChatsHeld chatsHeldBy(const LiveEngine& engine) {
    // Offsets are kept for every transcript read, and kept while the root is away.
    return engine.state().fileOffsets.empty() ? ProjectsRootState::ChatsHeld::no
                                              : ProjectsRootState::ChatsHeld::yes;
}

RootDuringPass::RootDuringPass(std::string root, ProjectsRootState::ChatsHeld held,
                               TickState& state)
    : root_(std::move(root)), held_(held), awayLooksBefore_(awayLooks(state)) {
    before_ = ProjectsRootState::of(root_, held_);
}

bool RootDuringPass::meterable() const {
    return before_.kind != ProjectsRootState::Kind::unreadable;
}

bool RootDuringPass::readWhole(TickState& state) const {
    // Looked at after the pass, then the ticks' count: a tick that found the root away before
    // this look is counted by now.
    return meterable() && ProjectsRootState::of(root_, held_) == before_ &&
           awayLooks(state) == awayLooksBefore_;
}

}  // namespace tolvin::Daemon
