/*
 * Decides what the status line card shows and what its one button does. Title, enabled state and
 * state line each inspect the settings file again, so they follow edits made outside the app. A
 * press inspects it too, then installs or uninstalls and keeps the returned line as the last
 * message.
 */
#include "app/settings/status_line_card_model.h"

#include <utility>

namespace tolvin::shellapp {

StatusLineCardModel::StatusLineCardModel(Seams seams) : seams_(std::move(seams)) {}

bool StatusLineCardModel::isShown() const {
    // A missing setting or a missing plan test hides the card, as a user who pays per use does.
    return seams_.setting && seams_.isCashState && !seams_.isCashState();
}

// Without a way to the settings file the card has nothing to show or change: it reads as a file
// that cannot be read, so its button stays off.
StatusLineSetting::Status StatusLineCardModel::inspect() const {
    if (!seams_.setting) return {StatusLineSetting::State::unreadable, {}};
    return seams_.setting->inspect(seams_.settingsPath);
}

std::string StatusLineCardModel::buttonTitle() const {
    return inspect().state == StatusLineSetting::State::setUp
               ? StatusLineCardCopy::kUninstall
               : StatusLineCardCopy::kInstall;
}

bool StatusLineCardModel::isButtonEnabled() const {
    const auto state = inspect().state;
    if (state == StatusLineSetting::State::unreadable) return false;
    // Undoing needs no program path, so the button stays on for a set-up file even when the
    // program was not found.
    return state == StatusLineSetting::State::setUp || seams_.programPath.has_value();
}

std::string StatusLineCardModel::stateLine() const {
    const auto status = inspect();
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
    // Without a setting the state is unreadable, so the press ends here before the pointer is used
    // below.
    if (!isButtonEnabled()) return;
    const bool setUp =
        inspect().state == StatusLineSetting::State::setUp;
    lastMessage_ = setUp ? seams_.setting->uninstall(seams_.settingsPath)
                         : seams_.setting->install(seams_.settingsPath, *seams_.programPath);
}

}  // namespace tolvin::shellapp
