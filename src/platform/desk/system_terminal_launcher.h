#pragma once

// A fresh chat in the user's terminal emulator: $TERMINAL when it names one, then Debian's
// x-terminal-emulator, then the common ones, each found by absolute path (absolute PATH
// entries only). The terminal is started with an argument vector in the chat's folder and runs
// the command, its program by absolute path, with the prompt as one argument; nothing passes
// through a shell.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desk/desk_seams.h"
#include "platform/desk/desk_processes.h"

namespace tolvin::desk {

class SystemTerminalLauncher final : public TerminalLaunching {
  public:
    using Environment = std::map<std::string, std::string>;

    SystemTerminalLauncher(Environment environment,
                           std::shared_ptr<DetachedProcessStarting> starter);

    // The terminals found, in the order they are tried.
    std::vector<std::string> installedTerminals() const;
    // The terminal's arguments that open a window in `cwd` running the command.
    static std::vector<std::string> argumentsFor(const std::string& terminalPath,
                                                 const FreshChatCommand& command,
                                                 const std::string& cwd);

    // The first terminal that starts; noTerminalFound when none is installed.
    TerminalLaunchOutcome launch(const FreshChatCommand& command, const std::string& cwd) override;

  private:
    std::string searchPath() const;

    Environment environment_;
    std::shared_ptr<DetachedProcessStarting> starter_;
};

}  // namespace tolvin::desk
