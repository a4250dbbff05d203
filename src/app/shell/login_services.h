#pragma once

// The two services that keep the application running: the login item, which starts it when
// the user logs in, and the relaunch agent, which brings it back after a crash or a kill but
// not after a quit the user chose. Callers depend only on these interfaces; the platform
// layer implements them (an autostart entry and a user service with its timer).

#include <string>
#include <string_view>
#include <utility>

namespace tolvin::shellapp {

enum class LaunchAtLoginStatus { enabled, disabled };

// Success, or a failure with its reason text.
struct OperationResult {
    bool succeeded = true;
    std::string reason;  // only for a failure

    static OperationResult success() { return {}; }
    static OperationResult failed(std::string reason) { return {false, std::move(reason)}; }
    bool operator==(const OperationResult&) const = default;
};

using LaunchAtLoginToggleResult = OperationResult;
using ResurrectionAgentOperationResult = OperationResult;

class LaunchAtLoginProviding {
  public:
    virtual ~LaunchAtLoginProviding() = default;
    // Asks the system every time; the state is not kept here.
    virtual LaunchAtLoginStatus currentStatus() const = 0;
    virtual LaunchAtLoginToggleResult registerItem() = 0;
    virtual LaunchAtLoginToggleResult unregisterItem() = 0;
};

class ResurrectionAgentInstalling {
  public:
    virtual ~ResurrectionAgentInstalling() = default;
    virtual ResurrectionAgentOperationResult install() = 0;
    virtual ResurrectionAgentOperationResult uninstall() = 0;
};

namespace ResurrectionAgent {
inline constexpr const char* kLabel = "com.quenwick.tolvin.resurrect";
inline constexpr int kStartIntervalSeconds = 300;
inline constexpr const char* kNotInstalledReason =
    "unbundled dev build -- resurrection agent installs only for the installed app, same gate "
    "as launch-at-login";
inline constexpr const char* kScriptMissingReason = "tolvin-resurrect.sh resource not found";
}  // namespace ResurrectionAgent

namespace PgrepPatternEscaping {
// A backslash before each of \ ^ $ . | ? * + ( ) [ ] { }; every character copied.
std::string escape(std::string_view text);
// A pattern for a process matcher that tests full command lines: the executable's path,
// escaped, at the start of the command line and followed by a space or its end, so that
// neither a sibling program ("tolvind") nor a command that merely names the path matches. A
// control character of the path becomes "." (the matcher shows it as another character).
std::string executablePattern(std::string_view executablePath);
}  // namespace PgrepPatternEscaping

}  // namespace tolvin::shellapp
