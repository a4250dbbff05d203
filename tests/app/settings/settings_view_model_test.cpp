/*
 * Drives the settings view model over real files: preferences in a defaults folder and finish
 * records in stores beside it. Choosing a mode or flipping the switch writes the preference and
 * calls onChange, while the average line is worked out from the stored records of the chosen mode.
 * Availability and the kind of user come in through callbacks that read fixture fields, so a test
 * can change the answer after the model exists.
 */
#include "app/settings/settings_view_model.h"

#include <gtest/gtest.h>

#include "base/files/whole_file.h"
#include "closeout/store/closeout_store.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

// cacheRead and usd may be absent because the two averages treat them differently: a missing cache
// read adds no tokens, but a missing dollar amount leaves the record out of the dollar average.
CostRecord record(const char* tier, std::int64_t input, std::int64_t output,
                  std::optional<std::int64_t> cacheRead, std::optional<double> usd) {
    // The split write counts are not part of a finish's tokens.
    return CostRecord(tier, input, output, 1.0, false, cacheRead, 0, usd, std::nullopt, 999, 999,
                      std::nullopt);
}

class SettingsViewModelTest : public ::testing::Test {
  protected:
    // Saves one session's records as a store under storeBase(), where the averages look for them.
    void addStore(const std::string& sessionId, std::vector<CostRecord> records) {
        auto state = CloseoutStoreState::fresh(sessionId);
        state.appendCostRecords(records);
        CloseoutStore::save(state, storeBase(), fs());
    }
    std::string storeBase() const { return dir_.str() + "/closeout"; }
    static const FileSystem& fs() { return RealFileSystem::shared(); }

    // The callbacks capture the fixture, not copies of its fields, so a model must not outlive the
    // test that made it.
    SettingsViewModel model() {
        SettingsViewModel::Seams seams;
        seams.detectAppleIntelligence = [this] { return availability_; };
        seams.isCashStateProvider = [this] { return cash_; };
        seams.appVersion = "1.2.3";
        return SettingsViewModel(defaults_, storeBase(), fs(), seams);
    }

    // dir_ is declared first because defaults_ builds its path from it.
    TempDir dir_;
    UserDefaults defaults_{dir_.str() + "/defaults", UserDefaults::kStandardDomain};
    std::string availability_ = "available";
    bool cash_ = false;
};

TEST_F(SettingsViewModelTest, FreshInstallShowsHaikuAndWritesNothingUntilARowIsChosen) {
    auto vm = model();
    EXPECT_EQ(vm.selectedMode(), CloudPinMode::haiku);
    EXPECT_TRUE(vm.isEngineOn());
    EXPECT_EQ(defaults_.value(CloudPinPreference::kKey), std::nullopt);
    int changes = 0;
    vm.onChange = [&] { ++changes; };
    // Haiku is already shown, but only as the default. Choosing it still stores it and reports one
    // change, which turns the default into a choice.
    vm.select(CloudPinMode::haiku);
    EXPECT_EQ(defaults_.string(CloudPinPreference::kKey), "haiku");
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsViewModelTest, AnUnusablePinShowsHaikuAndStaysUntilOverwritten) {
    // The capital letter makes the stored text unusable, so the default is shown, yet the text
    // remains until a row is chosen.
    defaults_.set(CloudPinPreference::kKey, "Haiku");
    auto vm = model();
    EXPECT_EQ(vm.selectedMode(), CloudPinMode::haiku);
    EXPECT_EQ(defaults_.string(CloudPinPreference::kKey), "Haiku");
    vm.select(CloudPinMode::appleIntelligenceOnly);
    EXPECT_EQ(vm.selectedMode(), CloudPinMode::appleIntelligenceOnly);
    EXPECT_EQ(defaults_.string(CloudPinPreference::kKey), "apple_intelligence_only");
    EXPECT_EQ(model().selectedMode(), CloudPinMode::appleIntelligenceOnly) << "read back";
}

TEST_F(SettingsViewModelTest, SwitchFollowsAvailability) {
    SettingsEnginePreference::save(true, defaults_);
    availability_ = "unavailable";
    auto vm = model();
    EXPECT_FALSE(vm.isEngineSwitchEnabled());
    EXPECT_FALSE(vm.displayedEngineOn()) << "shown off whatever is stored";
    int changes = 0;
    vm.onChange = [&] { ++changes; };
    // While the engine is unavailable the setter does nothing: the stored true survives and no
    // change is reported. isEngineOn() gives the stored setting, displayedEngineOn() also takes
    // availability into account.
    vm.setEngineOn(false);
    EXPECT_TRUE(vm.isEngineOn());
    EXPECT_EQ(defaults_.value(SettingsEnginePreference::kKey), json::Json(true));
    EXPECT_EQ(changes, 0);

    availability_ = "available";  // asked again on every use
    EXPECT_TRUE(vm.displayedEngineOn());
    vm.setEngineOn(false);
    EXPECT_FALSE(vm.displayedEngineOn());
    EXPECT_EQ(defaults_.value(SettingsEnginePreference::kKey), json::Json(false));
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsViewModelTest, MeanLineInTokensForASubscriber) {
    EXPECT_EQ(model().meanLineText(), std::nullopt) << "no stores yet";
    // The haiku record counts 10,000 + 20,000 = 30,000 tokens. The sonnet record shares the store
    // but belongs to another model, so it stays out of the haiku average.
    addStore("a", {record("haiku", 10000, 20000, std::nullopt, std::nullopt),
                   record("sonnet", 1, 1, 1, 5.0)});
    // Here the cache read counts as well: 20,000 + 21,000 + 1 = 41,001.
    addStore("b", {record("haiku", 20000, 21000, 1, 0.2)});
    // A store that does not decode is skipped and left as it is.
    const std::string broken = dir_.write("closeout/broken/store.json", "{not json");

    auto vm = model();
    // (30,000 + 41,001) / 2 = 35,500.5, rounded to 35,501.
    EXPECT_EQ(SettingsMeanTokenEstimate::meanTokens(CloudModel::haiku, storeBase(), fs()), 35501);
    // No mode was chosen, so the default haiku selects the records. The mean of 35,501 is 35.5
    // thousand, which rounds to 36K.
    EXPECT_EQ(vm.meanLineText(), "your average so far: about 36K tokens per finish");
    vm.select(CloudPinMode::opus);
    EXPECT_EQ(vm.meanLineText(), std::nullopt) << "no opus record";
    vm.select(CloudPinMode::appleIntelligenceOnly);
    EXPECT_EQ(vm.meanLineText(), std::nullopt) << "nothing leaves the computer";
    EXPECT_EQ(readWholeFile(broken), "{not json");
}

TEST_F(SettingsViewModelTest, MeanLineInDollarsForAUserWhoPaysPerUse) {
    cash_ = true;
    // This record would give a token average, but it carries no dollars, so a user who pays per
    // use gets no line from it.
    addStore("a", {record("haiku", 10000, 20000, std::nullopt, std::nullopt)});
    auto vm = model();
    EXPECT_EQ(vm.meanLineText(), std::nullopt) << "only records with dollars count";
    // The store is added after the model was built, and the next call finds it: the records are
    // read when the line is asked for. Only this record counts, and 0.184 is shown as $0.18.
    addStore("b", {record("haiku", 1, 1, 1, 0.184)});
    EXPECT_EQ(vm.meanLineText(), "your average so far: $0.18 per finish");
}

TEST_F(SettingsViewModelTest, UpdateCheckGoesThroughTheSeams) {
    int checks = 0;
    // Built by hand because model() sets no update callbacks. The availability detector is
    // deliberately absent here, which the last check depends on.
    SettingsViewModel::Seams seams;
    seams.canCheckForUpdatesProvider = [] { return true; };
    seams.onCheckForUpdatesAction = [&] { ++checks; };
    SettingsViewModel vm(defaults_, storeBase(), fs(), seams);
    EXPECT_TRUE(vm.canCheckForUpdates());
    vm.checkForUpdates();
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(vm.isEngineSwitchEnabled()) << "no detector reads as unavailable";
}

}  // namespace
}  // namespace tolvin::shellapp
