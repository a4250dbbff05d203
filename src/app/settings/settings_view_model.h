#pragma once

// The model behind the settings window: the pinned cloud model and the local model switch as
// stored in the user defaults, whether the local model is available, the line telling what a
// finish has cost on average so far, the version and the update check. Main thread only; the
// window redraws on `onChange`, and asks for availability and the mean line afresh each time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/cloud_pin_mode.h"
#include "app/settings/status_line_card_model.h"
#include "base/files/file_system.h"
#include "base/places/user_defaults.h"

namespace tolvin::shellapp {

namespace SettingsCopy {
// "your average so far: $0.18 per finish".
std::string meanLineUSD(double usd);
// "your average so far: about 36K tokens per finish".
std::string meanLineTokens(std::int64_t tokens);
}  // namespace SettingsCopy

namespace SettingsMeanTokenEstimate {
// Input, output, cache-write and cache-read tokens (an absent cache count adds 0) of every
// cost record whose tier text is exactly `tier`, store by store in listing order. A store that
// does not decode is skipped, never touched.
std::vector<std::int64_t> matchingTokenTotals(const std::string& tier, const std::string& storeBase,
                                              const FileSystem& fm);
// The mean of those totals rounded halves away from zero; nothing without a record. A sum
// beyond the 64-bit range stays at its limit.
std::optional<std::int64_t> meanTokens(CloudModel model, const std::string& storeBase,
                                       const FileSystem& fm);
}  // namespace SettingsMeanTokenEstimate

class SettingsViewModel {
  public:
    struct Seams {
        // Whether the local model can be used: "available" or "unavailable"; asked on every
        // use, never cached.
        std::function<std::string()> detectAppleIntelligence;
        // Whether the user pays per use; asked on every use.
        std::function<bool()> isCashStateProvider;
        std::function<bool()> canCheckForUpdatesProvider = [] { return false; };
        std::function<void()> onCheckForUpdatesAction = [] {};
        std::string appVersion;
        // Claude Code's settings file and tolvind, for the "plan usage from Claude Code" card;
        // its plan test is the one above.
        StatusLineCardModel::Seams statusLine;
    };

    // Reads both keys once. A missing or unusable pin shows haiku without writing it.
    SettingsViewModel(UserDefaults defaults, std::string storeBase, const FileSystem& fm,
                      Seams seams);

    CloudPinMode selectedMode() const { return selectedMode_; }
    // Sets and stores the mode, the current one too; every mode is accepted.
    void select(CloudPinMode mode);

    std::string appleIntelligenceAvailability() const;
    bool isEngineSwitchEnabled() const;
    bool isEngineOn() const { return isEngineOn_; }
    // What the switch shows: off whenever the local model is unavailable.
    bool displayedEngineOn() const;
    // Changes nothing while the local model is unavailable.
    void setEngineOn(bool on);

    // Computed afresh on each call: dollars for a user who pays per use, tokens otherwise;
    // nothing for appleIntelligenceOnly or without a record to average.
    std::optional<std::string> meanLineText() const;

    const std::string& appVersion() const { return seams_.appVersion; }
    bool canCheckForUpdates() const { return seams_.canCheckForUpdatesProvider(); }
    void checkForUpdates() const { seams_.onCheckForUpdatesAction(); }

    // The "plan usage from Claude Code" card.
    StatusLineCardModel& statusLineCard() { return statusLineCard_; }

    // Told after either stored value changed.
    std::function<void()> onChange;

  private:
    void changed() const;

    CloudPinMode selectedMode_;
    UserDefaults defaults_;
    std::string storeBase_;
    const FileSystem& fm_;
    Seams seams_;
    bool isEngineOn_;
    StatusLineCardModel statusLineCard_;
};

}  // namespace tolvin::shellapp
