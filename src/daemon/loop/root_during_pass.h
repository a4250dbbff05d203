#pragma once

// Whether a pass over the projects root read the history as it stands. The odometer's passes read
// every transcript for seconds or minutes; a root closed, moved away or swapped while they read
// (a disk unmounted, a folder moved, one flipping back and forth) leaves them with part of the
// history or none, which published would show as the user's spend and be written as the receipt.
// Such a pass is set aside, and the figures stay what they were until a pass reads the root whole.
// A project folder made meanwhile is no such change: the pass is taken, and its chats follow with
// the next.

#include <cstdint>
#include <string>

#include "base/places/projects_root_state.h"
#include "base/places/unreadable_entries.h"
#include "daemon/engine/live_engine.h"
#include "daemon/loop/odometer.h"
#include "daemon/loop/tick_state.h"

namespace tolvin::Daemon {

// Whether the loop knows of chats read from the root before, from the engine's offsets or the
// receipt it would write over: then a root that is not there is one gone away, not one never
// made. The receipt tells it also when the engine read nothing since its scratch state was lost
// (the runtime folder emptied at a restart of the computer) or forgot what it read (the clock put
// back across midnight). Figures whose parts are known judge an empty root by those. Engine
// thread only; takes the state's lock.
ProjectsRootState::ChatsHeld chatsHeldBy(const LiveEngine& engine, TickState& state);

// Of figures whose parts are known: they hold chats exactly when they hold a part, and then judge
// an empty root themselves; holding none, a root not there is a new user's.
ProjectsRootState::ChatsHeld chatsHeldIn(const FigureParts& parts);

class RootDuringPass {
  public:
    // Looks at the root just before a pass; the ticks count their looks that find it away in
    // `state`, whose lock this takes.
    RootDuringPass(std::string root, ProjectsRootState::ChatsHeld held, TickState& state);

    // The root could be metered at that look: readable, or not there and never held a chat (a
    // new user's, whose history is indeed empty).
    bool meterable() const;
    // Once the pass is done, with what it made: it may be taken. The root could be metered at
    // the first look, is the same folder now, taken away and given back in between neither at a
    // tick's look nor by its stamps (a folder made in it is no such change), and the pass itself
    // could list it. Nothing the pass found gone is back now (a folder above the root renamed
    // away and back while it read), and where chats were held it found some or met something
    // closed (not an empty folder mounted over the root for a while).
    bool readWhole(TickState& state, const Odometer::Bundle& pass) const;

  private:
    std::string root_;
    ProjectsRootState::ChatsHeld held_;
    ProjectsRootState before_;
    std::uint64_t awayLooksBefore_ = 0;
};

}  // namespace tolvin::Daemon
