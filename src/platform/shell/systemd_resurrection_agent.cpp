#include "platform/shell/systemd_resurrection_agent.h"

#include <chrono>
#include <system_error>

#include "app/shell/markers.h"
#include "app/shell/paths.h"
#include "app/shell/resources.h"
#include "base/processes/process.h"
#include "base/text/text.h"
#include "platform/shell/systemd_units.h"

namespace tolvin {
namespace {

using shellapp::OperationResult;

constexpr const char* kSystemctlCandidates[] = {"/usr/bin/systemctl", "/bin/systemctl"};

}  // namespace

CommandOutcome runSystemctl(const std::vector<std::string>& arguments) {
    const char* executable = nullptr;
    for (const char* candidate : kSystemctlCandidates) {
        if (RealFileSystem::shared().exists(candidate)) {
            executable = candidate;
            break;
        }
    }
    if (executable == nullptr) return {std::nullopt, "no systemctl in /usr/bin or /bin"};
    process::Spec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    // The user manager answers at once; a hung bus must not hold the caller for long.
    spec.limits.timeLimit = std::chrono::seconds(30);
    spec.limits.maxOutputBytes = 64 * 1024;
    try {
        const auto result = process::run(spec);
        if (result.ending != process::Result::Ending::exited) return {128 + result.status, {}};
        return {result.status, {}};
    } catch (const process::StartError& error) {
        return {std::nullopt, error.what()};
    }
}

SystemdResurrectionAgent::SystemdResurrectionAgent(shellapp::InstallLayout layout,
                                                   Locations locations, SystemctlRunner runner,
                                                   const FileSystem& fs)
    : layout_(std::move(layout)),
      locations_(std::move(locations)),
      runner_(std::move(runner)),
      fs_(fs) {}

SystemdResurrectionAgent SystemdResurrectionAgent::forThisProcess() {
    return SystemdResurrectionAgent(
        shellapp::InstallLayout::ofThisProcess(),
        {shellapp::Paths::launchAgentsDirectory(), shellapp::Paths::applicationSupportDirectory()});
}

OperationResult SystemdResurrectionAgent::runSystemctlUser(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--user");
    const CommandOutcome outcome = runner_(arguments);
    if (!outcome.exitStatus) {
        return OperationResult::failed("systemctl failed to launch: " + outcome.startError);
    }
    if (*outcome.exitStatus != 0) {
        return OperationResult::failed("systemctl " + text::join(arguments, " ") + " exited " +
                                       std::to_string(*outcome.exitStatus));
    }
    return OperationResult::success();
}

OperationResult SystemdResurrectionAgent::install() {
    if (!layout_.isInstalled()) {
        return OperationResult::failed(shellapp::ResurrectionAgent::kNotInstalledReason);
    }
    const auto script = shellapp::Paths::resurrectionAgentScriptPath(fs_, layout_);
    if (!script) return OperationResult::failed(shellapp::ResurrectionAgent::kScriptMissingReason);

    // Only an installed application gets here, so the marker is never in "dev".
    const std::string markerPath =
        shellapp::Paths::deliberateQuitMarkerPath(/*installed=*/true, locations_.applicationFolder);
    const std::string service = SystemdUnits::renderService(
        *script, layout_.executablePath, markerPath,
        shellapp::PgrepPatternEscaping::executablePattern(layout_.executablePath));
    const std::string servicePath = joinPath(locations_.unitFolder, SystemdUnits::kServiceFile);
    const std::string timerPath = joinPath(locations_.unitFolder, SystemdUnits::kTimerFile);
    // The unit folder is the user's, often a link into a dotfiles checkout: made when missing
    // (by the writer) but never refused or tightened.
    for (const auto& [path, text] :
         {std::pair{servicePath, service}, std::pair{timerPath, SystemdUnits::renderTimer()}}) {
        try {
            fs_.writeFileAtomically(path, text, 0600);
        } catch (const std::system_error& error) {
            return OperationResult::failed("could not write " + path + ": " + error.what());
        }
    }
    // Stopping fails when the agent was not running, which is expected; the reload makes the
    // user manager read the units just written.
    runSystemctlUser({"stop", SystemdUnits::kTimerFile});
    runSystemctlUser({"daemon-reload"});
    return runSystemctlUser({"enable", "--now", SystemdUnits::kTimerFile});
}

OperationResult SystemdResurrectionAgent::uninstall() {
    if (!layout_.isInstalled()) return OperationResult::success();
    runSystemctlUser({"disable", "--now", SystemdUnits::kTimerFile});
    for (const char* file : {SystemdUnits::kTimerFile, SystemdUnits::kServiceFile}) {
        const std::string path = joinPath(locations_.unitFolder, file);
        if (!fs_.exists(path)) continue;
        const std::error_code error = fs_.removeAll(path);
        if (error && error != std::errc::no_such_file_or_directory) {
            return OperationResult::failed("could not remove " + path + ": " + error.message());
        }
    }
    runSystemctlUser({"daemon-reload"});
    return OperationResult::success();
}

}  // namespace tolvin
