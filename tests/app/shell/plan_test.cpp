/*
 * Checks how a plan turns into stored and shown text, and how the plan and billing day preferences
 * pass through a defaults store. Each preference is tested from both sides: saved and read back,
 * then written straight into its key with a bad value, so that the loader's own checks are seen
 * too.
 */
#include "app/shell/plan.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

TEST(Plan, RawValuesAndTextsInMenuOrder) {
    const char* raw[] = {"pro", "max 5x", "max 20x", "api key"};
    const char* text[] = {"PRO", "MAX 5X", "MAX 20X", "API KEY"};
    for (std::size_t i = 0; i < kAllPlans.size(); ++i) {
        EXPECT_EQ(rawValue(kAllPlans[i]), raw[i]);
        EXPECT_EQ(planText(kAllPlans[i]), text[i]);
        EXPECT_EQ(planFromRawValue(raw[i]), kAllPlans[i]);
    }
    // Parsing wants the exact raw text. Even "PRO", which planText returns for a plan, is not
    // accepted back.
    for (const char* other : {"Pro", "PRO", "max5x", " pro", ""}) {
        EXPECT_EQ(planFromRawValue(other), std::nullopt) << other;
    }
}

class PreferenceTest : public ::testing::Test {
  protected:
    TempDir dir_;
    // Must stay below dir_: members are built in declaration order, and this initializer reads the
    // folder's path.
    UserDefaults defaults_{dir_.str(), "com.quenwick.tolvin"};
};

TEST_F(PreferenceTest, PlanOverrideStoresItsRawValueAndNothingRemovesIt) {
    EXPECT_EQ(PlanPreference::load(defaults_), std::nullopt);
    PlanPreference::save(Plan::max5x, defaults_);
    EXPECT_EQ(defaults_.string("tolvin.plan"), "max 5x");
    EXPECT_EQ(PlanPreference::load(defaults_), Plan::max5x);
    // Saving nothing removes the key, so the next load finds no override.
    PlanPreference::save(std::nullopt, defaults_);
    EXPECT_EQ(defaults_.value("tolvin.plan"), std::nullopt);

    defaults_.set("tolvin.plan", "Pro");
    EXPECT_EQ(PlanPreference::load(defaults_), std::nullopt);
    defaults_.set("tolvin.plan", 1);
    EXPECT_EQ(PlanPreference::load(defaults_), std::nullopt);
}

TEST_F(PreferenceTest, BillingDayOverrideHoldsOnlyDaysOneToThirtyOne) {
    BillingDayPreference::save(15, defaults_);
    EXPECT_EQ(defaults_.integer("tolvin.billing_day"), 15);
    EXPECT_EQ(BillingDayPreference::load(defaults_), 15);
    // A day out of range clears the key instead of leaving the 15 saved before.
    BillingDayPreference::save(32, defaults_);
    EXPECT_EQ(defaults_.value("tolvin.billing_day"), std::nullopt);

    // The loader checks the type as well as the range: the text "15", true and 15.5 are refused,
    // not converted to a day.
    for (const json::Json& stored :
         {json::Json(0), json::Json(32), json::Json("15"), json::Json(true), json::Json(15.5)}) {
        defaults_.set("tolvin.billing_day", stored);
        EXPECT_EQ(BillingDayPreference::load(defaults_), std::nullopt) << stored.dump();
    }
    defaults_.set("tolvin.billing_day", 31);
    EXPECT_EQ(BillingDayPreference::load(defaults_), 31);
}

}  // namespace
}  // namespace tolvin::shellapp
