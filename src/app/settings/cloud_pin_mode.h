#pragma once

// The user's pinned cloud model as the settings store it and the desk reads it, and the two
// small preference stores of the settings window: the pin under "tolvin.cloud_pin_mode" and
// the local model switch under "tolvin.engine_enabled", both in the standard user defaults.

#include <array>
#include <optional>
#include <string_view>

#include "base/places/user_defaults.h"
#include "closeout/cloud/closeout_zember.h"

namespace tolvin::shellapp {

enum class CloudPinMode { appleIntelligenceOnly, haiku, sonnet, opus, fable };

// In the order the settings window lists them.
inline constexpr std::array<CloudPinMode, 5> kAllCloudPinModes{
    CloudPinMode::appleIntelligenceOnly, CloudPinMode::haiku, CloudPinMode::sonnet,
    CloudPinMode::opus, CloudPinMode::fable};

// "apple_intelligence_only", "haiku", "sonnet", "opus", "fable".
std::string_view rawValue(CloudPinMode mode);
// Exact and case-sensitive: any other text ("Haiku", " haiku", "none", "") gives nothing.
std::optional<CloudPinMode> cloudPinModeFromRawValue(std::string_view text);
// The row label: "none" for appleIntelligenceOnly, the raw value otherwise.
std::string_view displayName(CloudPinMode mode);
// The row's one-line description.
std::string_view description(CloudPinMode mode);
// The cloud closeout's pin of the same name.
CloseoutZember::CloudPin zemberPin(CloudPinMode mode);
// The cloud model of the same name; nothing for appleIntelligenceOnly.
std::optional<CloudModel> cloudModel(CloudPinMode mode);

namespace CloudPinPreference {
inline constexpr const char* kKey = "tolvin.cloud_pin_mode";
// A missing key, a value that is not text or text that is no raw value gives nothing; such a
// value is left in place.
std::optional<CloudPinMode> load(const UserDefaults& defaults);
// A mode stores its raw value; nothing removes the key. Throws what UserDefaults throws.
void save(std::optional<CloudPinMode> mode, const UserDefaults& defaults);
}  // namespace CloudPinPreference

namespace SettingsEnginePreference {
inline constexpr const char* kKey = "tolvin.engine_enabled";
// The stored Boolean; a missing key or a value of another type (the text "false" too) is true.
bool load(const UserDefaults& defaults);
// Throws what UserDefaults throws.
void save(bool enabled, const UserDefaults& defaults);
}  // namespace SettingsEnginePreference

}  // namespace tolvin::shellapp
