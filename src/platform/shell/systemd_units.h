#pragma once

// The relaunch agent as two systemd user units: a service that runs the relaunch script once,
// and a timer that starts it every ResurrectionAgent::kStartIntervalSeconds while the user is
// logged in.

#include <string>
#include <string_view>

namespace tolvin::SystemdUnits {

inline constexpr const char* kServiceFile = "com.quenwick.tolvin.resurrect.service";
inline constexpr const char* kTimerFile = "com.quenwick.tolvin.resurrect.timer";

// One argument of a command line in a unit file: in double quotes, with "\" and a double
// quote escaped by a backslash, "%" doubled (a unit specifier otherwise) and "$" doubled (a
// variable otherwise), and control characters as "\xNN", as is every byte above 0x7f of an
// argument that is not UTF-8.
std::string quoteArgument(std::string_view argument);

// Runs "/bin/sh SCRIPT EXECUTABLE MARKER PATTERN" once, leaving what it starts running.
std::string renderService(std::string_view scriptPath, std::string_view executablePath,
                          std::string_view markerPath, std::string_view pattern);
std::string renderTimer();

}  // namespace tolvin::SystemdUnits
