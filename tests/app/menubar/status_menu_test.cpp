/*
 * Builds the tray menu from hand-made inputs and checks the resulting tree: order, titles, checks,
 * enabled states and the setup tax line. A case takes the bare inputs, changes a few fields and
 * builds again, so each assertion shows what those fields alone did. Entries are read by fixed
 * index, which means a new or moved menu entry shifts the numbers used throughout. Fixed time and
 * zone keep the date texts the same on any machine.
 */
#include "app/menubar/status_menu.h"

#include <gtest/gtest.h>

#include "base/time/iso8601.h"

namespace tolvin::shellapp {
namespace {

using StatusMenu::Action;
using StatusMenu::Item;

// February 2026 has 28 days, which the billing day cases rely on. The parse result is dereferenced
// unchecked, so the text must stay a valid instant.
const double kNow = *iso8601::parse("2026-02-10T12:00:00Z");

StatusMenu::Inputs inputs() {
    StatusMenu::Inputs in;
    in.nowUnixSeconds = kNow;
    in.timeZoneId = "UTC";
    return in;
}

// Separators become "-", so one comparison covers both the titles and where the groups divide.
std::vector<std::string> titles(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.separator ? "-" : item.title);
    return out;
}

// The result points into the parent's submenu, so the menu must outlive it. It is null when
// nothing is checked, and callers dereference it directly.
const Item* checkedIn(const Item& parent) {
    const Item* found = nullptr;
    for (const auto& item : parent.submenu) {
        if (item.checked) {
            EXPECT_EQ(found, nullptr) << "two checked items under " << parent.title;
            found = &item;
        }
    }
    return found;
}

// "chats" comes first: a panel that shows only the menu on a left click reaches the desk there.
TEST(StatusMenu, ItemsInOrderWithoutAFeed) {
    const auto menu = StatusMenu::build(inputs());
    EXPECT_EQ(titles(menu),
              (std::vector<std::string>{"chats", "statement", "settings", "launch at login", "-",
                                        "plan", "billing day", "-", "terms", "privacy",
                                        "about tolvin", "check for updates", "-",
                                        "erase everything tolvin computed...", "quit tolvin"}));
    EXPECT_EQ(menu[0].action, Action::openDesk);
    EXPECT_EQ(menu[1].action, Action::openStatement);
    EXPECT_EQ(menu[14].action, Action::quitTolvin);
    EXPECT_EQ(titles(menu[5].submenu),
              (std::vector<std::string>{"derived", "-", "pro", "max 5x", "max 20x", "api key"}));
    EXPECT_EQ(menu[6].submenu.size(), 33u);
    // The choices run to day 31 although the month of kNow ends at 28: the stored day belongs to
    // no single month.
    EXPECT_EQ(menu[6].submenu.back().day, 31);
    EXPECT_EQ(checkedIn(menu[5])->title, "derived");
    EXPECT_EQ(checkedIn(menu[6])->title, "unset");
}

TEST(StatusMenu, PlanTitleAndChecks) {
    auto in = inputs();
    in.account.fileReadable = true;
    in.account.oauthAccountPresent = true;
    in.account.billingType = "stripe_subscription";
    in.account.organizationRateLimitTier = "default_claude_max_5x";
    auto menu = StatusMenu::build(in);
    // The title names the plan worked out from the account, while the check stays on "derived"
    // because the user stored no choice.
    EXPECT_EQ(menu[5].title, "plan: max 5x (inferred)");
    EXPECT_EQ(checkedIn(menu[5])->title, "derived");

    // The account fields are still filled in, so this shows that a stored plan wins over them and
    // loses the "(inferred)" mark.
    in.storedPlan = Plan::apiKey;
    menu = StatusMenu::build(in);
    EXPECT_EQ(menu[5].title, "plan: api key");
    EXPECT_EQ(checkedIn(menu[5])->plan, Plan::apiKey);
}

TEST(StatusMenu, BillingDayTitle) {
    auto in = inputs();
    in.storedBillingDay = 31;
    auto menu = StatusMenu::build(in);
    // Day 31 is shown as the last day of February, but the check stays on 31, so the choice itself
    // is not shortened.
    EXPECT_EQ(menu[6].title, "billing day: feb 28");
    EXPECT_EQ(checkedIn(menu[6])->day, 31);

    in.storedBillingDay.reset();
    // With no stored day, the day of the month comes from the subscription's start: June 14 gives
    // the 14th, and from February 10 that is feb 14.
    in.account.subscriptionCreatedAt = "2025-06-14T08:00:00.000Z";
    EXPECT_EQ(StatusMenu::billingDayTitle(in), "billing day: feb 14 (inferred)");
    in.account.subscriptionCreatedAt = "june";
    EXPECT_EQ(StatusMenu::billingDayTitle(in), "billing day");
}

TEST(StatusMenu, LaunchAtLoginAndUpdateStates) {
    auto in = inputs();
    in.launchAtLoginEnabled = true;
    in.canCheckForUpdates = false;
    auto menu = StatusMenu::build(in);
    EXPECT_TRUE(menu[3].checked);
    EXPECT_TRUE(menu[3].enabled);
    EXPECT_FALSE(menu[11].enabled);

    // launchAtLoginEnabled is still true here: unavailability overrides it, clearing the check as
    // well as greying the entry.
    in.launchAtLoginUnavailable = true;
    menu = StatusMenu::build(in);
    EXPECT_FALSE(menu[3].checked);
    EXPECT_FALSE(menu[3].enabled);
    EXPECT_EQ(menu[3].toolTip, StatusMenu::kLaunchAtLoginUnavailableTip);
}

TEST(SetupTaxMenuFormat, CompactTokens) {
    // The unit is picked before rounding, so 999,600 is 999.6 thousand and reads "1000K", not
    // "1.0M". Thousands round to whole numbers (1,500 gives "2K"), while millions and billions
    // keep one decimal.
    struct Case {
        std::int64_t n;
        const char* text;
    } cases[] = {{740, "740"},         {999, "999"},      {1000, "1K"},      {1500, "2K"},
                 {48200, "48K"},       {999600, "1000K"}, {1000000, "1.0M"}, {2450000, "2.5M"},
                 {1000000000, "1.0B"}, {-5, "-5"}};
    for (const auto& c : cases) EXPECT_EQ(SetupTaxMenuFormat::compactTokens(c.n), c.text) << c.n;
}

TEST(SetupTaxMenuFormat, LineAppearsOnlyWithASetupTax) {
    auto in = inputs();
    FeedSetupTax tax;
    tax.setupTokens = 48200;
    tax.measuredAt = "2026-03-14T23:30:00Z";
    in.setupTax = tax;
    auto menu = StatusMenu::build(in);
    // The tax line makes 16 entries of the usual 15 and sits right after the billing day. The
    // assertion stops the test here, before index 7 is read from a menu of the wrong size.
    ASSERT_EQ(menu.size(), 16u);
    EXPECT_EQ(menu[7].title, "setup tax: ~48K tokens before your first word");
    EXPECT_EQ(menu[7].action, Action::none);

    // The first number is the rise that gets printed; with the second it adds up to the 48,200
    // tokens measured.
    tax.jump = FeedSetupTaxJump{12000, 36200};
    EXPECT_EQ(SetupTaxMenuFormat::line(tax, "UTC"), "setup tax: ~48K tokens (rose 12K on mar 14)");
    // 23:30 UTC on March 14 is 08:30 on March 15 in Tokyo, so the date follows the zone passed in.
    EXPECT_EQ(SetupTaxMenuFormat::line(tax, "Asia/Tokyo"),
              "setup tax: ~48K tokens (rose 12K on mar 15)");
    // A date that does not parse drops only the "on ..." part; the rise itself is still told.
    tax.measuredAt = "last tuesday";
    EXPECT_EQ(SetupTaxMenuFormat::line(tax, "UTC"), "setup tax: ~48K tokens (rose 12K)");
}

}  // namespace
}  // namespace tolvin::shellapp
