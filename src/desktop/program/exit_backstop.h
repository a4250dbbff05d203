#pragma once

// exit() called while the engine thread and the cloud finishes are at work runs the exit
// handlers under them: the libraries they use are torn down as they use them, and a finish's
// claude group goes on unrecorded. The display's end is taken before Qt calls exit()
// (display_end.h), but exit() may still come: Qt meets the broken connection a second time on
// the main thread while the termination steps run, where its message handler is not called
// again (Qt keeps a handler from being entered twice on one thread), and any library may call
// it. The backstop is the last road: an exit handler that ends the process before the others run.

#include <functional>

namespace tolvin::shellapp {

// Registers the backstop as the last exit handler so far, so that it runs before every one
// registered earlier; call it as late as possible, just before the event loop. It sets up
// OpenSSL first, so that OpenSSL's own exit handler, which would free what the engine's hashing
// uses, is registered earlier and runs later. At exit() on the main thread while not
// `terminating()`, it runs `runTerminationSteps` and ends the process with status 0; anywhere
// else (another thread, or the steps already begun) it ends the process with status 0 at once.
void installExitBackstop(std::function<bool()> terminating,
                         std::function<void()> runTerminationSteps);

}  // namespace tolvin::shellapp
