#include "app/settings/status_line_card_model.h"

#include <utility>

namespace tolvin::shellapp {

StatusLineCardModel::StatusLineCardModel(Seams seams) : seams_(std::move(seams)) {}

bool StatusLineCardModel::isShown() const {
    return seams_.isCashState && !seams_.isCashState();
}

std::string StatusLineCardModel::buttonTitle() const {
    return seams_.setting->inspect(seams_.settingsPath).state == StatusLineSetting::State::setUp
               ? StatusLineCardCopy::kUninstall
               : StatusLineCardCopy::kInstall;
}

bool StatusLineCardModel::isButtonEnabled() const {
    const auto state = seams_.setting->inspect(seams_.settingsPath).state;
    if (state == StatusLineSetting::State::unreadable) return false;
    return state == StatusLineSetting::State::setUp || seams_.programPath.has_value();
}

std::string StatusLineCardModel::stateLine() const {
    const auto status = seams_.setting->inspect(seams_.settingsPath);
    switch (status.state) {
        case StatusLineSetting::State::setUp:
            return StatusLineCardCopy::kSetUp;
        case StatusLineSetting::State::unreadable:
            return status.reason;
        case StatusLineSetting::State::notSetUp:
            break;
    }
    return seams_.programPath ? StatusLineCardCopy::kNotSetUp : StatusLineCardCopy::kNoProgram;
}

void StatusLineCardModel::press() {
    if (!isButtonEnabled()) return;
    const bool setUp =
        seams_.setting->inspect(seams_.settingsPath).state == StatusLineSetting::State::setUp;
    lastMessage_ = setUp ? seams_.setting->uninstall(seams_.settingsPath)
                         : seams_.setting->install(seams_.settingsPath, *seams_.programPath);
}

}  // namespace tolvin::shellapp
