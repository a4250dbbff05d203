#include "desktop/program/status_line_setting.h"

#include <unistd.h>

#include <memory>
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
    const std::string program = InstallLayout::ofThisProcess().executablePath;
    if (!program.empty()) {
        const std::string beside = StatusLineSetup::programBeside(program);
        if (::access(beside.c_str(), X_OK) == 0) seams.programPath = beside;
    }
    seams.isCashState = std::move(isCashState);
    seams.setting = std::make_shared<ClaudeCodeStatusLineSetting>();
    return seams;
}

}  // namespace StatusLineCardDefaults

}  // namespace tolvin::shellapp
