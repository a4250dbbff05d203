#pragma once

// The desk view model's real seams and settings on Linux, for the desk window to build its
// view model with. What needs the toolkit, the clipboard and the way back to the main thread,
// comes from the application.

#include <memory>

#include "app/desk/desk_view_model.h"

namespace tolvin::desk::SystemDesk {

// Runs each blocking task on a thread of its own: a finish waits on a cloud run for minutes,
// and must hold up neither a preparation nor another chat's finish.
DeskExecutor threadPerTask();

// This process's environment and the user's folders: the transcript root, the closeout store
// base, the hidden-chats and names files, the standard and desk defaults; the terminal, the
// file manager, the claude tool found by absolute path ("claude" when none is found, so every
// finish fails to launch and says so), and the on-device model of this system.
DeskViewModelDependencies dependencies(std::shared_ptr<DeskPasteboardWriting> pasteboard,
                                       DeskExecutor mainThread);

}  // namespace tolvin::desk::SystemDesk
