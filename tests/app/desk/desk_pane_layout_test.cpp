#include "app/desk/desk_pane_layout.h"

#include <gtest/gtest.h>

#include "app/desk/desk_view_model.h"
#include "support/home_file_system.h"
#include "support/temp_dir.h"

namespace tolvin::desk {
namespace {

TEST(DeskPaneLayoutTest, RailAndListWidths) {
    EXPECT_FALSE(DeskPaneLayout::showsRail(999.5));
    EXPECT_TRUE(DeskPaneLayout::showsRail(1000));
    EXPECT_EQ(DeskPaneLayout::clampedListWidth(200, 1400), 280);
    EXPECT_EQ(DeskPaneLayout::clampedListWidth(900, 1400), 700);
    EXPECT_EQ(DeskPaneLayout::clampedListWidth(500, 500), 280);
}

TEST(DeskPaneLayoutTest, AWideWindowGivesTheListWhatTheDetailCannotUse) {
    // Maximised on a 1920-wide screen beside the rail: the detail keeps its reading measure
    // until the list reaches half of the panes.
    EXPECT_EQ(DeskPaneLayout::listWidthBesideDetail(360, 1560), 780);
    EXPECT_EQ(DeskPaneLayout::listWidthBesideDetail(360, 1200), 440);
    // A window of the usual size, or a list already wider, keeps the list's own width.
    EXPECT_EQ(DeskPaneLayout::listWidthBesideDetail(360, 740), 360);
    EXPECT_EQ(DeskPaneLayout::listWidthBesideDetail(500, 1200), 500);
}

TEST(DeskListWidthPreferenceTest, StoredNumberElseNothing) {
    tolvin::testing::TempDir dir;
    UserDefaults defaults(dir.str(), "com.quenwick.tolvin.dev");
    EXPECT_EQ(DeskListWidthPreference::load(defaults), std::nullopt);
    defaults.set(DeskDefaultsKeys::kListWidth, 420);
    EXPECT_EQ(DeskListWidthPreference::load(defaults), 420.0);
    defaults.set(DeskDefaultsKeys::kListWidth, "420");
    EXPECT_EQ(DeskListWidthPreference::load(defaults), std::nullopt);
}

TEST(DeskProvidersTest, CashStateFollowsThePlanOverrideAndIsAskedAfresh) {
    tolvin::testing::TempDir dir;
    tolvin::testing::HomeFileSystem fs(dir.str());
    UserDefaults standard(dir.str() + "/defaults", "com.quenwick.tolvin");
    const auto isCash = DeskProviders::isCashState(standard, fs);
    EXPECT_FALSE(isCash());  // no account file: not cash
    standard.set("tolvin.plan", "api key");
    EXPECT_TRUE(isCash());
    standard.set("tolvin.plan", "pro");
    EXPECT_FALSE(isCash());
}

}  // namespace
}  // namespace tolvin::desk
