#pragma once

#include <string>

namespace tolvin {

// The name at the head of this process's log lines. The engine runs in its own program and
// inside the desktop application alike, so a line it writes names the program that says it:
// "tolvind" unless the program said otherwise at its start.
const std::string& programName();
// Called once by a program's main, before any other thread starts.
void setProgramName(std::string name);

}  // namespace tolvin
