#pragma once

// The settings card's way to Claude Code's settings file, over the status line's own settings
// edit (status_line/status_line_setup.h).

#include <functional>
#include <string>

#include "app/settings/status_line_card_model.h"

namespace tolvin::shellapp {

class ClaudeCodeStatusLineSetting final : public StatusLineSetting {
  public:
    Status inspect(const std::string& settingsPath) const override;
    std::string install(const std::string& settingsPath,
                        const std::string& programPath) const override;
    std::string uninstall(const std::string& settingsPath) const override;
};

namespace StatusLineCardDefaults {
// Claude Code's settings file of this user, the tolvin-statusline beside this program, the plan
// test and the status line's own settings edit.
StatusLineCardModel::Seams applicationSeams(std::function<bool()> isCashState);
}  // namespace StatusLineCardDefaults

}  // namespace tolvin::shellapp
