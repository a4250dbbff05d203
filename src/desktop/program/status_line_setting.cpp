#include "desktop/program/status_line_setting.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/files/file_system.h"
#include "base/places/install_layout.h"
#include "status_line/status_line_setup.h"

namespace tolvin::shellapp {

StatusLineSetting::Status ClaudeCodeStatusLineSetting::inspect(
    const std::string& settingsPath) const {
    const StatusLineSetup::Status status = StatusLineSetup::inspect(settingsPath);
    switch (status.state) {
        case StatusLineSetup::State::setUp:
            return {State::setUp, status.reason};
        case StatusLineSetup::State::unreadable:
            return {State::unreadable, status.reason};
        case StatusLineSetup::State::notSetUp:
            break;
    }
    return {State::notSetUp, status.reason};
}

std::string ClaudeCodeStatusLineSetting::install(const std::string& settingsPath,
                                                 const std::string& programPath) const {
    return StatusLineSetup::install(settingsPath, programPath).message;
}

std::string ClaudeCodeStatusLineSetting::uninstall(const std::string& settingsPath) const {
    return StatusLineSetup::uninstall(settingsPath).message;
}

namespace StatusLineCardDefaults {

StatusLineCardModel::Seams applicationSeams(std::function<bool()> isCashState) {
    StatusLineCardModel::Seams seams;
    seams.settingsPath = StatusLineSetup::settingsPath(RealFileSystem::shared());
    const InstallLayout layout = InstallLayout::ofThisProcess();
    // Run from its build tree (as scripts/run starts it), the program finds the status-line
    // program where that tree builds it; an installation looks only beside itself.
    const std::optional<std::string> buildFolder =
        layout.isInstalled() ? std::nullopt
                             : std::optional<std::string>(TOLVIN_STATUSLINE_BUILD_FOLDER);
    if (auto program = StatusLineSetup::findProgram(layout.executablePath, buildFolder)) {
        seams.programPath = std::move(*program);
    }
    seams.isCashState = std::move(isCashState);
    seams.setting = std::make_shared<ClaudeCodeStatusLineSetting>();
    return seams;
}

}  // namespace StatusLineCardDefaults

}  // namespace tolvin::shellapp
