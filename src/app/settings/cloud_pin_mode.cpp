#include "app/settings/cloud_pin_mode.h"

#include <string>

namespace tolvin::shellapp {

std::string_view rawValue(CloudPinMode mode) {
    switch (mode) {
        case CloudPinMode::appleIntelligenceOnly:
            return "apple_intelligence_only";
        case CloudPinMode::haiku:
            return "haiku";
        case CloudPinMode::sonnet:
            return "sonnet";
        case CloudPinMode::opus:
            return "opus";
        case CloudPinMode::fable:
            return "fable";
    }
    return "";
}

std::optional<CloudPinMode> cloudPinModeFromRawValue(std::string_view text) {
    for (CloudPinMode mode : kAllCloudPinModes) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

std::string_view displayName(CloudPinMode mode) {
    return mode == CloudPinMode::appleIntelligenceOnly ? "none" : rawValue(mode);
}

std::string_view description(CloudPinMode mode) {
    switch (mode) {
        case CloudPinMode::appleIntelligenceOnly:
            return "no cloud model, ever. your computer does all of it, at its own pace.";
        case CloudPinMode::haiku:
            return "passes every check we run, at the lowest price. all this work needs.";
        case CloudPinMode::sonnet:
            return "stronger and pricier. our checks say haiku already passes this work.";
        case CloudPinMode::opus:
            return "much stronger, much pricier. more than finishing chats needs.";
        case CloudPinMode::fable:
            return "the strongest and most expensive, every time. more than this work ever needs.";
    }
    return "";
}

CloseoutZember::CloudPin zemberPin(CloudPinMode mode) {
    using CloseoutZember::CloudPin;
    switch (mode) {
        case CloudPinMode::appleIntelligenceOnly:
            return CloudPin::appleIntelligenceOnly;
        case CloudPinMode::haiku:
            return CloudPin::haiku;
        case CloudPinMode::sonnet:
            return CloudPin::sonnet;
        case CloudPinMode::opus:
            return CloudPin::opus;
        case CloudPinMode::fable:
            return CloudPin::fable;
    }
    return CloudPin::haiku;
}

std::optional<CloudModel> cloudModel(CloudPinMode mode) {
    return CloseoutZember::firstModel(zemberPin(mode));
}

namespace CloudPinPreference {

std::optional<CloudPinMode> load(const UserDefaults& defaults) {
    const auto text = defaults.string(kKey);
    if (!text) return std::nullopt;
    return cloudPinModeFromRawValue(*text);
}

void save(std::optional<CloudPinMode> mode, const UserDefaults& defaults) {
    if (!mode) {
        defaults.remove(kKey);
        return;
    }
    defaults.set(kKey, json::Json(std::string(rawValue(*mode))));
}

}  // namespace CloudPinPreference

namespace SettingsEnginePreference {

bool load(const UserDefaults& defaults) {
    return defaults.boolean(kKey).value_or(true);
}

void save(bool enabled, const UserDefaults& defaults) {
    defaults.set(kKey, json::Json(enabled));
}

}  // namespace SettingsEnginePreference

}  // namespace tolvin::shellapp
