#pragma once

// The desk's closeout seams over the real services: the primer runs on-device passes over one
// chat, the valve finishes a chat with one run of the pinned cloud model (no escalation), and
// the resolver finds the claude tool they start.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/desk/desk_seams.h"
#include "base/files/file_system.h"
#include "closeout/cloud/cloud_run_quit.h"
#include "closeout/cloud/cloud_runner.h"
#include "closeout/engine/tier1_runner.h"

namespace tolvin::desk {

namespace ClaudeExecutableResolver {
// "/usr/local/bin", "/usr/bin", then "<home>/.local/bin", tried after the PATH entries.
std::vector<std::string> commonInstallDirectories(const std::string& home);
// The first executable "claude" in the absolute entries of PATH, then the common folders.
std::optional<std::string> resolve(const std::map<std::string, std::string>& environment,
                                   const FileSystem& fm);
}  // namespace ClaudeExecutableResolver

class LiveDeskPrimer final : public DeskPrimerTriggering {
  public:
    // A fresh runner per preparation; none means no on-device model (the outcome is then
    // unavailable and nothing runs).
    using RunnerFactory = std::function<std::unique_ptr<Tier1Runner>()>;
    LiveDeskPrimer(std::string storeBase, RunnerFactory runnerFactory,
                   const FileSystem& fm = RealFileSystem::shared());
    CloseoutPrimer::Outcome prepareNow(const std::string& sessionId,
                                       const std::string& transcriptPath) override;

  private:
    std::string storeBase_;
    RunnerFactory runnerFactory_;
    const FileSystem& fm_;
};

class LiveDeskValve final : public DeskValveTriggering {
  public:
    // `executablePath` should be what the resolver found; a bare name makes every run fail to
    // launch, and the failure comes back in its outcome. Each run keeps a run file under the
    // store base, and ends, failing, once `quit` is raised.
    LiveDeskValve(const std::string& executablePath, std::string storeBase,
                  const FileSystem& fm = RealFileSystem::shared(),
                  CloudRunQuit& quit = CloudRunQuit::process());
    LiveDeskValve(CloudRunner runner, std::string storeBase, std::string projectsRoot,
                  const FileSystem& fm = RealFileSystem::shared(),
                  CloudRunQuit& quit = CloudRunQuit::process());
    std::optional<CloseoutValve::Outcome> trigger(
        const std::string& sessionId, const std::string& transcriptPath,
        const std::string& repoRoot, std::optional<CloseoutZember::CloudPin> pin,
        std::optional<double> counterfactualResumeUsd) override;

  private:
    CloudRunner runner_;
    std::string storeBase_;
    std::string projectsRoot_;
    const FileSystem& fm_;
    CloudRunQuit& quit_;
};

}  // namespace tolvin::desk
