#pragma once

#include <cstddef>
#include <functional>

namespace tolvin::cli {

// The engine's own thread: an 8 MiB stack (the transcript parsers recurse, and a std::thread
// cannot be given a stack size) and the name "tolvin.engine", which ps and debuggers show.
inline constexpr std::size_t kEngineStackBytes = 8u << 20;
inline constexpr const char* kEngineThreadName = "tolvin.engine";

// Runs `body` on a new engine thread and waits for it to finish. Throws std::system_error when
// the thread cannot be made. Whatever `body` throws is caught on the engine thread and thrown
// again here.
void runOnEngineThread(std::function<void()> body);

}  // namespace tolvin::cli
