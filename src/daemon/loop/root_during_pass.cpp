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

ProjectsRootState::ChatsHeld chatsHeldBy(const LiveEngine& engine, TickState& state) {
    {
        std::lock_guard lock(state.stateLock);
        if (const auto parts = state.previousParts()) return chatsHeldIn(*parts);
    }
    // Offsets are kept for every transcript read, and kept while the root is away.
    const bool held = !engine.state().fileOffsets.empty() || state.receiptCountsChats;
    return held ? ProjectsRootState::ChatsHeld::yes : ProjectsRootState::ChatsHeld::no;
}

ProjectsRootState::ChatsHeld chatsHeldIn(const FigureParts& parts) {
    return parts.parts.empty() ? ProjectsRootState::ChatsHeld::no
                               : ProjectsRootState::ChatsHeld::withTheirParts;
}

RootDuringPass::RootDuringPass(std::string root, ProjectsRootState::ChatsHeld held,
                               TickState& state)
    : root_(std::move(root)), held_(held), awayLooksBefore_(awayLooks(state)) {
    before_ = ProjectsRootState::of(root_, held_);
}

bool RootDuringPass::meterable() const {
    return before_.kind != ProjectsRootState::Kind::unreadable;
}

bool RootDuringPass::readWhole(TickState& state, const Odometer::Bundle& pass) const {
    const UnreadableEntries& passUnreadable = pass.lifetimeUnreadable;
    const bool foundNone = pass.lifetimeReceipt.totals.sessions == 0;
    // A pass that could not list the root read nothing, whatever the root looks like now.
    // Looked at after the pass, then the ticks' count: a tick that found the root away before
    // this look is counted by now.
    return meterable() && !passUnreadable.rootUnlisted(root_) &&
           !(held_ == ProjectsRootState::ChatsHeld::yes && foundNone && passUnreadable.empty()) &&
           !passUnreadable.someGoneIsBack() &&
           ProjectsRootState::of(root_, held_).sameFolderAs(before_) &&
           awayLooks(state) == awayLooksBefore_;
}

}  // namespace tolvin::Daemon
