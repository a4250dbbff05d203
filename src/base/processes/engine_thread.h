#pragma once

#include <cstddef>
#include <functional>

namespace tolvin {

// The engine's own thread: an 8 MiB stack (the transcript parsers recurse, and a std::thread
// cannot be given a stack size) and the name "tolvin.engine", which ps and debuggers show.
inline constexpr std::size_t kEngineStackBytes = 8u << 20;
inline constexpr const char* kEngineThreadName = "tolvin.engine";

// Runs `body` on a new engine thread and waits for it to finish. Throws std::system_error when
// the thread cannot be made. Whatever `body` throws is caught on the engine thread and thrown
// again here.
void runOnEngineThread(std::function<void()> body);

// Starts `body` on a new engine thread that runs on its own for the rest of the process (the
// desktop application keeps its event loop on the calling thread). Throws std::system_error
// when the thread cannot be made. What `body` throws ends the process, as on any thread.
void startDetachedEngineThread(std::function<void()> body);

}  // namespace tolvin
