#pragma once

// The application's log lines: each goes to the system log as the one argument of a "%s"
// format, so that a percent sign in a reason or a path is printed as typed, and to standard
// error for whoever started the program from a terminal.

#include <string>

namespace tolvin::shellapp {

void logLine(const std::string& line);

}  // namespace tolvin::shellapp
