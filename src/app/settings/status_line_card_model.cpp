#include "app/settings/status_line_card_model.h"

#include <unistd.h>

#include <utility>

#include "base/files/file_system.h"
#include "base/places/install_layout.h"
#include "status_line/status_line_setup.h"

namespace tolvin::shellapp {

StatusLineCardModel::StatusLineCardModel(Seams seams) : seams_(std::move(seams)) {}

bool StatusLineCardModel::isShown() const {
    return seams_.isCashState && !seams_.isCashState();
}

std::string StatusLineCardModel::buttonTitle() const {
    return StatusLineSetup::inspect(seams_.settingsPath).state == StatusLineSetup::State::setUp
               ? StatusLineCardCopy::kUninstall
               : StatusLineCardCopy::kInstall;
}

bool StatusLineCardModel::isButtonEnabled() const {
    const auto state = StatusLineSetup::inspect(seams_.settingsPath).state;
    if (state == StatusLineSetup::State::unreadable) return false;
    return state == StatusLineSetup::State::setUp || seams_.programPath.has_value();
}

std::string StatusLineCardModel::stateLine() const {
    const auto status = StatusLineSetup::inspect(seams_.settingsPath);
    switch (status.state) {
        case StatusLineSetup::State::setUp:
            return StatusLineCardCopy::kSetUp;
        case StatusLineSetup::State::unreadable:
            return status.reason;
        case StatusLineSetup::State::notSetUp:
            break;
    }
    return seams_.programPath ? StatusLineCardCopy::kNotSetUp : StatusLineCardCopy::kNoProgram;
}

void StatusLineCardModel::press() {
    if (!isButtonEnabled()) return;
    const bool setUp =
        StatusLineSetup::inspect(seams_.settingsPath).state == StatusLineSetup::State::setUp;
    const StatusLineSetup::Outcome outcome =
        setUp ? StatusLineSetup::uninstall(seams_.settingsPath)
              : StatusLineSetup::install(seams_.settingsPath, *seams_.programPath);
    lastMessage_ = outcome.message;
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
    return seams;
}

}  // namespace StatusLineCardDefaults

}  // namespace tolvin::shellapp
