#pragma once

#include <functional>

namespace tolvin::cli {

// Runs a command and returns its exit status. Whatever it throws, running out of memory
// included, becomes one line on stderr ("<program>: <reason>") and status 1: the program
// never ends in an abort and a core dump.
int exitStatusOf(const char* program, const std::function<int()>& command) noexcept;

}  // namespace tolvin::cli
