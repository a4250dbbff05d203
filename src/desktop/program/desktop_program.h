#pragma once

// The desktop program from its start to its end: the runtime folder, one instance per user,
// the delegate's launch, the ways of ending (termination signals, the display's end) and the
// event loop. `main` is this alone.

#include <functional>

namespace tolvin::shellapp {

class AppDelegate;

// Runs the program and returns only when it ends before its event loop (with the status to
// end with); afterwards it ends the process itself. `afterLaunch`, when given, runs once the
// delegate has launched: a stand-in's way to act as a user would.
int runDesktopProgram(int argc, char** argv,
                      const std::function<void(AppDelegate&)>& afterLaunch = {});

}  // namespace tolvin::shellapp
