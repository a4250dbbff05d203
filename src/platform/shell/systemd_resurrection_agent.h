#pragma once

// The relaunch agent on systemd: the two user units written into the user's unit folder and
// started or stopped with `systemctl --user`. Only an installed application installs it, and
// only with the script of its own installed resource folder: a file the agent runs at every
// login must not come from a checkout or a build folder.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/install_layout.h"
#include "app/shell/login_services.h"
#include "base/files/file_system.h"

namespace tolvin {

// How a run of systemctl ended: its exit status, or why it could not be started.
struct CommandOutcome {
    std::optional<int> exitStatus;  // nothing when the command could not be started
    std::string startError;

    bool operator==(const CommandOutcome&) const = default;
};

// Runs systemctl with the given arguments (after the program's own name) and waits for it.
using SystemctlRunner = std::function<CommandOutcome(const std::vector<std::string>& arguments)>;

// The machine's systemctl from a fixed absolute path, bounded in time and output.
CommandOutcome runSystemctl(const std::vector<std::string>& arguments);

class SystemdResurrectionAgent final : public shellapp::ResurrectionAgentInstalling {
  public:
    struct Locations {
        std::string unitFolder;         // the user's systemd unit folder
        std::string applicationFolder;  // where the deliberate-quit marker is written
    };

    SystemdResurrectionAgent(shellapp::InstallLayout layout, Locations locations,
                             SystemctlRunner runner = runSystemctl,
                             const FileSystem& fs = RealFileSystem::shared());
    // This process's layout and the user's folders.
    static SystemdResurrectionAgent forThisProcess();

    shellapp::ResurrectionAgentOperationResult install() override;
    shellapp::ResurrectionAgentOperationResult uninstall() override;

  private:
    shellapp::ResurrectionAgentOperationResult runSystemctlUser(std::vector<std::string> arguments);

    shellapp::InstallLayout layout_;
    Locations locations_;
    SystemctlRunner runner_;
    const FileSystem& fs_;
};

}  // namespace tolvin
