#pragma once

namespace tolvin::cli {

// `tolvind`: runs the daemon loop on the projects root with the options the desktop
// application would pass, under this user's engine lock, on the engine thread, until SIGINT
// or SIGTERM; the loop then saves its scratch state and ends the process with status 0.
// Returns only when it could not start: 2 when another engine holds the lock. A root that does
// not exist yet is not an error (Claude Code makes it with its first chat); one line says so.
int runLoopCommand();

}  // namespace tolvin::cli
