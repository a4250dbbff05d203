/*
 * Checks the fixed mapping between a cloud pin mode and its stored text, shown name and pin, then
 * how the pin and the engine switch are kept in user defaults. The preference cases write raw
 * values straight into the defaults and load them, which shows what is accepted from a store
 * holding something unexpected. Each of those cases has its own temporary folder, so none sees
 * another's values.
 */
#include "app/settings/cloud_pin_mode.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using CloseoutZember::CloudPin;
using testing::TempDir;

TEST(CloudPinMode, NamesAndPinsInListOrder) {
    struct Row {
        const char* raw;
        const char* display;
        CloudPin pin;
    };
    // Rows are matched to kAllCloudPinModes by index and the loop runs to that list's size, so the
    // two must keep the same order and length. Only the first mode is shown under a name that
    // differs from its stored text.
    const Row rows[] = {{"apple_intelligence_only", "none", CloudPin::appleIntelligenceOnly},
                        {"haiku", "haiku", CloudPin::haiku},
                        {"sonnet", "sonnet", CloudPin::sonnet},
                        {"opus", "opus", CloudPin::opus},
                        {"fable", "fable", CloudPin::fable}};
    for (std::size_t i = 0; i < kAllCloudPinModes.size(); ++i) {
        const CloudPinMode mode = kAllCloudPinModes[i];
        EXPECT_EQ(rawValue(mode), rows[i].raw);
        EXPECT_EQ(displayName(mode), rows[i].display);
        EXPECT_EQ(zemberPin(mode), rows[i].pin);
        EXPECT_EQ(cloudPinModeFromRawValue(rows[i].raw), mode);
        EXPECT_FALSE(description(mode).empty());
    }
    EXPECT_EQ(cloudModel(CloudPinMode::appleIntelligenceOnly), std::nullopt);
    EXPECT_EQ(cloudModel(CloudPinMode::opus), CloudModel::opus);
    // Matching is exact, with no trimming or case folding. The shown name "none" is not a stored
    // name, so it is refused too.
    for (const char* other : {"Haiku", " haiku", "haiku ", "none", "", "apple intelligence"}) {
        EXPECT_EQ(cloudPinModeFromRawValue(other), std::nullopt) << other;
    }
}

class SettingsPreferenceTest : public ::testing::Test {
  protected:
    // Members are built in the order declared, and defaults_ takes its folder from dir_, so dir_
    // must come first.
    TempDir dir_;
    UserDefaults defaults_{dir_.str(), UserDefaults::kStandardDomain};
};

TEST_F(SettingsPreferenceTest, PinReadsOnlyExactRawValuesAndLeavesOthersInPlace) {
    EXPECT_EQ(CloudPinPreference::load(defaults_), std::nullopt);
    struct Case {
        json::Json stored;
        std::optional<CloudPinMode> expected;
    };
    const Case cases[] = {{"apple_intelligence_only", CloudPinMode::appleIntelligenceOnly},
                          {"haiku", CloudPinMode::haiku},
                          {"fable", CloudPinMode::fable},
                          {"Haiku", std::nullopt},
                          {"none", std::nullopt},
                          {5, std::nullopt},
                          {true, std::nullopt}};
    // Loading is a pure read: a value of the wrong type or spelling counts as no choice, but it is
    // neither removed nor corrected.
    for (const auto& c : cases) {
        defaults_.set(CloudPinPreference::kKey, c.stored);
        EXPECT_EQ(CloudPinPreference::load(defaults_), c.expected) << c.stored.dump();
        EXPECT_EQ(defaults_.value(CloudPinPreference::kKey), c.stored) << "left in place";
    }
}

TEST_F(SettingsPreferenceTest, SavingAModeStoresItsRawValueAndNoModeRemovesTheKey) {
    CloudPinPreference::save(CloudPinMode::appleIntelligenceOnly, defaults_);
    EXPECT_EQ(defaults_.string(CloudPinPreference::kKey), "apple_intelligence_only");
    // Saving no mode differs from saving appleIntelligenceOnly: the former deletes the key, the
    // latter stores a text.
    CloudPinPreference::save(std::nullopt, defaults_);
    EXPECT_EQ(defaults_.value(CloudPinPreference::kKey), std::nullopt);
    EXPECT_EQ(CloudPinPreference::load(defaults_), std::nullopt);
}

TEST_F(SettingsPreferenceTest, EngineSwitchIsOnUnlessABooleanSaysOff) {
    EXPECT_TRUE(SettingsEnginePreference::load(defaults_));
    // The text "false" and the number 0 are not booleans, so the switch stays on; only a stored
    // JSON false turns it off.
    defaults_.set(SettingsEnginePreference::kKey, "false");
    EXPECT_TRUE(SettingsEnginePreference::load(defaults_));
    defaults_.set(SettingsEnginePreference::kKey, 0);
    EXPECT_TRUE(SettingsEnginePreference::load(defaults_));
    SettingsEnginePreference::save(false, defaults_);
    EXPECT_FALSE(SettingsEnginePreference::load(defaults_));
    EXPECT_EQ(defaults_.value(SettingsEnginePreference::kKey), json::Json(false));
}

}  // namespace
}  // namespace tolvin::shellapp
