/*
 * Holds the state behind the settings window and writes changes back to the user defaults. The
 * constructor loads the pin and the switch once; later a setter changes the value in memory, tries
 * to store it, and then calls `onChange` whether or not the write succeeded. The average line is
 * built from the pinned mode: it becomes a cloud model, and the cash state then picks a mean in
 * dollars or one in tokens, both taken from the closeout stores under the same base folder.
 */
#include "app/settings/settings_view_model.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "app/menubar/status_menu.h"
#include "base/numbers/saturating.h"
#include "daemon/money/closeout_offer_estimate.h"
#include "daemon/money/closeout_store_scan.h"

namespace tolvin::shellapp {

namespace SettingsCopy {

// Two decimals, so 0.184 reads "$0.18"; snprintf cuts an amount too long for the buffer instead of
// writing past it.
std::string meanLineUSD(double usd) {
    char amount[64];
    std::snprintf(amount, sizeof amount, "$%.2f", usd);
    return std::string("your average so far: ") + amount + " per finish";
}

std::string meanLineTokens(std::int64_t tokens) {
    return "your average so far: about " + SetupTaxMenuFormat::compactTokens(tokens) +
           " tokens per finish";
}

}  // namespace SettingsCopy

namespace SettingsMeanTokenEstimate {

std::vector<std::int64_t> matchingTokenTotals(const std::string& tier, const std::string& storeBase,
                                              const FileSystem& fm) {
    std::vector<std::int64_t> totals;
    for (const auto& store : CloseoutStoreScan::readAll(storeBase, fm)) {
        if (!store.costRecords) continue;
        for (const auto& record : *store.costRecords) {
            if (record.tier != tier) continue;
            // For example 1000 input, 200 output, no cache-write count and 5000 cache-read tokens
            // give 6200.
            std::int64_t total = addSaturating(record.input_tokens, record.output_tokens);
            total = addSaturating(total, record.cache_write_tokens.value_or(0));
            total = addSaturating(total, record.cache_read_tokens.value_or(0));
            totals.push_back(total);
        }
    }
    return totals;
}

std::optional<std::int64_t> meanTokens(CloudModel model, const std::string& storeBase,
                                       const FileSystem& fm) {
    // The match is on exact text, so `caseName` must spell the model as the records' tier does;
    // any other spelling finds nothing and the line disappears.
    const auto totals = matchingTokenTotals(std::string(caseName(model)), storeBase, fm);
    if (totals.empty()) return std::nullopt;
    std::int64_t sum = 0;
    for (std::int64_t total : totals) sum = addSaturating(sum, total);
    // Dividing as doubles keeps the half that integer division would drop: totals of 10 and 13
    // average 11.5 and give 12.
    return static_cast<std::int64_t>(
        std::round(static_cast<double>(sum) / static_cast<double>(totals.size())));
}

}  // namespace SettingsMeanTokenEstimate

// Members are initialized in the order the header declares them. The pin is read from the
// parameter before it is moved away, the switch from `defaults_` after the move, and the card from
// the `seams_` already in place, so reordering the fields would break this. `fm` is kept by
// reference and must outlive the model.
SettingsViewModel::SettingsViewModel(UserDefaults defaults, std::string storeBase,
                                     const FileSystem& fm, Seams seams)
    : selectedMode_(CloudPinPreference::load(defaults).value_or(CloudPinMode::haiku)),
      defaults_(std::move(defaults)),
      storeBase_(std::move(storeBase)),
      fm_(fm),
      seams_(std::move(seams)),
      isEngineOn_(SettingsEnginePreference::load(defaults_)),
      statusLineCard_(seams_.statusLine) {}

void SettingsViewModel::select(CloudPinMode mode) {
    selectedMode_ = mode;
    // A failed write is only logged: the choice holds in this object, but the next one built reads
    // whatever the defaults still hold.
    try {
        CloudPinPreference::save(mode, defaults_);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvin: could not store the cloud model: %s\n", error.what());
    }
    changed();
}

std::string SettingsViewModel::appleIntelligenceAvailability() const {
    return seams_.detectAppleIntelligence ? seams_.detectAppleIntelligence() : "unavailable";
}

bool SettingsViewModel::isEngineSwitchEnabled() const {
    return appleIntelligenceAvailability() == "available";
}

bool SettingsViewModel::displayedEngineOn() const {
    // The stored choice is left alone while the local model is away, so a switch that was on shows
    // on again once the model returns.
    return isEngineSwitchEnabled() && isEngineOn_;
}

void SettingsViewModel::setEngineOn(bool on) {
    if (!isEngineSwitchEnabled()) return;
    isEngineOn_ = on;
    try {
        SettingsEnginePreference::save(on, defaults_);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvin: could not store the local model switch: %s\n", error.what());
    }
    changed();
}

std::optional<std::string> SettingsViewModel::meanLineText() const {
    const auto model = cloudModel(selectedMode_);
    if (!model) return std::nullopt;
    const bool cash = seams_.isCashStateProvider && seams_.isCashStateProvider();
    if (cash) {
        const auto mean = CloseoutOfferEstimate::measuredMeanUSD(*model, storeBase_, fm_);
        if (!mean) return std::nullopt;
        return SettingsCopy::meanLineUSD(mean->mean);
    }
    const auto tokens = SettingsMeanTokenEstimate::meanTokens(*model, storeBase_, fm_);
    if (!tokens) return std::nullopt;
    return SettingsCopy::meanLineTokens(*tokens);
}

void SettingsViewModel::changed() const {
    // `onChange` is empty until the window sets it, and calling an empty std::function would
    // throw.
    if (onChange) onChange();
}

}  // namespace tolvin::shellapp
