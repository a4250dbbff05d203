/*
 * Checks how a name, a plan label and a billing day are put together from saved preferences, an
 * account record and a callable that supplies the name. The fixture keeps its preferences in a
 * temporary folder, so they start unset, and what is unset or out of range falls back to the
 * account.
 */
#include "app/shell/identity.h"

#include <gtest/gtest.h>

#include "app/shell/board_document.h"
#include "app/shell/plan.h"
#include "base/text/text.h"
#include "feed/feed_samples.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

class IdentityTest : public ::testing::Test {
  protected:
    TempDir dir_;
    UserDefaults defaults_{dir_.str(), "com.quenwick.tolvin"};
    int nameCalls_ = 0;
    std::function<std::string()> name_ = [this] {
        ++nameCalls_;
        return "Ada Lovelace";
    };
};

TEST_F(IdentityTest, DerivedFromTheAccountWithoutOverrides) {
    ClaudeAccountInfo account{
        "default_claude_max_20x", "2025-01-15T10:00:00Z", true, true, "stripe_subscription", false};
    // The tier ending in max_20x becomes "MAX 20X", and the 15 is the day of 2025-01-15.
    EXPECT_EQ(IdentityProvider::current(defaults_, name_, account, "UTC"),
              (Identity{"Ada Lovelace", "MAX 20X", 15, true}));
    EXPECT_EQ(nameCalls_, 1);
}

TEST_F(IdentityTest, OverridesReplaceTheDerivedPlanAndDay) {
    PlanPreference::save(Plan::apiKey, defaults_);
    BillingDayPreference::save(3, defaults_);
    ClaudeAccountInfo account{
        "default_claude_pro", "2025-01-15T10:00:00Z", true, true, "stripe_subscription", false};
    EXPECT_EQ(IdentityProvider::current(defaults_, name_, account, "UTC"),
              (Identity{"Ada Lovelace", "API KEY", 3, false}));

    // Replaces the 3 saved above; as 0 is no day of a month, the 15 of the account's date comes
    // back.
    defaults_.set("tolvin.billing_day", 0);  // out of range: the inferred day is used
    EXPECT_EQ(IdentityProvider::current(defaults_, name_, account, "UTC").billingDay, 15);
}

TEST_F(IdentityTest, NoAccountGivesOnlyAName) {
    EXPECT_EQ(IdentityProvider::current(defaults_, name_, ClaudeAccountInfo{}, "UTC"),
              (Identity{"Ada Lovelace", std::nullopt, std::nullopt, false}));
}

// The password database's comment field may be in a legacy encoding; the board document must
// still encode with it.
TEST_F(IdentityTest, ANameThatIsNotUtf8StillReachesTheBoard) {
    // The escape stops at "r", which is no hex digit, so the name is J, the single byte 0xF6, r
    // and g.
    const auto identity = IdentityProvider::current(
        defaults_, [] { return std::string("J\xf6rg"); }, {}, "UTC");
    EXPECT_TRUE(text::isValidUtf8(identity.name)) << identity.name;
    // Only the bad byte may change; what stands in its place is left open.
    EXPECT_TRUE(identity.name.starts_with("J") && identity.name.ends_with("rg"));
    EXPECT_TRUE(FeedIdentityMerge::mergedJSON(FeedSamples::full(), identity, 0, "UTC"));
}

TEST(SystemFullUserName, NeverEmptyForAUserInThePasswordDatabase) {
    EXPECT_FALSE(systemFullUserName().empty());
}

}  // namespace
}  // namespace tolvin::shellapp
