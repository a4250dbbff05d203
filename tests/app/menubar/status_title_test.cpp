/*
 * Checks how a feed becomes the tray's title, alert and tooltip, along with the money formats and
 * the gate that decides when to redraw. The helpers build feeds around one generation instant,
 * which also serves as the current time, so a sample's age is the only clock a case has to set.
 * The boolean passed to compute picks the kind of user: false shows the share of a plan window,
 * true shows today's avoidable dollars.
 */
#include "app/menubar/status_title.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "base/time/iso8601.h"
#include "base/numbers/money_format.h"

namespace tolvin::shellapp {
namespace {

TEST(MoneyFormat, MenuTitleCutsCentsAndGroupsDollars) {
    // Cents are cut, never rounded up, so 99.999 stays "$99.99", and from $100 they disappear.
    // 0.29 is a trap for plain truncation: times 100 it is slightly under 29 in a double. Amounts
    // below one cent, negative or not finite give no title, while a finite amount too large for 64
    // bits stops at the largest signed integer.
    struct Case {
        double value;
        const char* title;
    } cases[] = {
        {0.009, ""},     {0.01, "$0.01"},
        {0.29, "$0.29"}, {99.999, "$99.99"},
        {100, "$100"},   {1234.56, "$1,234"},
        {-5, ""},        {NAN, ""},
        {INFINITY, ""},  {1e30, "$9,223,372,036,854,775,807"},
    };
    for (const auto& c : cases) EXPECT_EQ(MoneyFormat::menuTitle(c.value), c.title) << c.value;
}

TEST(StatusTitle, TheLabelGuideIsTheWidestTitleOfItsKind) {
    // Titles from "$0.29" to "$1,234" take at most six characters and share one guide; "$12,345"
    // takes seven and needs a wider one. An empty title has an empty guide.
    const struct {
        const char* title;
        const char* guide;
    } cases[] = {{"", ""},           {"7%", "100%"},         {"100%", "100%"},
                 {"$0.29", "$00.00"}, {"$99.99", "$00.00"}, {"$1,234", "$00.00"},
                 {"$12,345", "$00,000"}};
    for (const auto& c : cases) EXPECT_EQ(StatusTitle::labelGuide(c.title), c.guide) << c.title;
}

TEST(MoneyFormat, GroupedIntegersAndDollars) {
    EXPECT_EQ(MoneyFormat::groupedInteger(0), "0");
    EXPECT_EQ(MoneyFormat::groupedInteger(999), "999");
    EXPECT_EQ(MoneyFormat::groupedInteger(1204), "1,204");
    EXPECT_EQ(MoneyFormat::groupedInteger(-1234567), "-1,234,567");
    // The smallest 64-bit integer has no positive counterpart, so code that simply negates it
    // before grouping would overflow.
    EXPECT_EQ(MoneyFormat::groupedInteger(INT64_MIN), "-9,223,372,036,854,775,808");
    // Unlike the menu title, this format rounds to the nearest cent and keeps cents on large
    // amounts. It also turns NaN into "$0.00" where the menu title gives nothing.
    EXPECT_EQ(MoneyFormat::groupedUSD(1234.567), "$1,234.57");
    EXPECT_EQ(MoneyFormat::groupedUSD(0), "$0.00");
    EXPECT_EQ(MoneyFormat::groupedUSD(-3.5), "-$3.50");
    EXPECT_EQ(MoneyFormat::groupedUSD(NAN), "$0.00");
}

constexpr const char* kGenerated = "2026-03-10T12:00:00.000Z";

// The sample is dated ageSeconds before the feed's instant, so a negative age puts it in the
// future. Leaving out near keeps nearLimit unset, which differs from false.
FeedWindow window(double pct, double ageSeconds, std::optional<bool> near = std::nullopt) {
    FeedWindow w;
    w.authoritativePct = FeedAuthoritativePct{
        pct, iso8601::formatWithFraction(*iso8601::parse(kGenerated) - ageSeconds)};
    w.nearLimit = near;
    return w;
}

// A window passed as nullopt keeps its default state in the feed.
Feed feedWith(std::optional<FeedWindow> session, std::optional<FeedWindow> week) {
    Feed feed;
    feed.generatedAt = kGenerated;
    if (session) feed.windows.session = *session;
    if (week) feed.windows.week = *week;
    return feed;
}

const double kNow = *iso8601::parse(kGenerated);

TEST(StatusTitle, SubscriberSeesTheBindingWindow) {
    // The higher percentage is shown, and only that window's near flag can raise the alert. At 40
    // and 40 the session wins the tie, so the week's flag is ignored; at 30 and 60 the session's
    // flag is ignored too. A sample is stale from exactly 1,200 seconds, whereas one dated ahead
    // still counts. The shown figure is rounded, 42.5 to 43, and does not go below 0.
    struct Case {
        const char* name;
        Feed feed;
        StatusTitle expected;
    } cases[] = {
        {"equal, week near", feedWith(window(40, 0, false), window(40, 0, true)), {"40%", false}},
        {"session near but lower", feedWith(window(30, 0, true), window(60, 0)), {"60%", false}},
        {"week near and higher", feedWith(window(30, 0), window(60, 0, true)), {"60%", true}},
        {"stale at 1200 s", feedWith(window(70, 1200), std::nullopt), {"", false}},
        {"fresh at 1199 s", feedWith(window(70, 1199), std::nullopt), {"70%", false}},
        {"future sample", feedWith(window(70, -60), std::nullopt), {"70%", false}},
        {"half rounds up", feedWith(window(42.5, 0), std::nullopt), {"43%", false}},
        {"over 100", feedWith(window(100.4, 0), std::nullopt), {"100%", false}},
        {"negative", feedWith(std::nullopt, window(-3, 0)), {"0%", false}},
        {"no window", feedWith(std::nullopt, std::nullopt), {"", false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusTitle::compute(c.feed, false, kNow), c.expected) << c.name;
    }
}

TEST(StatusTitle, UnparsableInstantsDropOnlyWhatTheyDate) {
    Feed feed = feedWith(window(50, 0), window(20, 0));
    // The session's 50 would win, but its sample can no longer be dated, so the week's 20 takes
    // its place.
    feed.windows.session.authoritativePct->sampledAt = "yesterday";
    EXPECT_EQ(StatusTitle::compute(feed, false, kNow).title, "20%");
    // Without a readable generation instant even the well-dated week is dropped, so the title is
    // empty.
    feed.generatedAt = "not a date";
    EXPECT_EQ(StatusTitle::compute(feed, false, kNow).title, "");
    // A limit whose end cannot be read counts as no limit.
    feed.quota.limitedUntil = "soon";
    EXPECT_FALSE(StatusTitle::compute(feed, false, kNow).alert);
}

TEST(StatusTitle, LimitedUntilAheadAlertsBothKindsOfUser) {
    Feed feed = feedWith(std::nullopt, std::nullopt);
    feed.today.avoidableUsd = 0.29;
    // The limit ends a minute from now. The alert does not depend on having a figure: the
    // subscriber gets it with an empty title.
    feed.quota.limitedUntil = iso8601::formatWithFraction(kNow + 60);
    EXPECT_EQ(StatusTitle::compute(feed, false, kNow), (StatusTitle{"", true}));
    EXPECT_EQ(StatusTitle::compute(feed, true, kNow), (StatusTitle{"$0.29", true}));
    // The end is exclusive: a limit that ends exactly now no longer alerts.
    feed.quota.limitedUntil = iso8601::formatWithFraction(kNow);
    EXPECT_EQ(StatusTitle::compute(feed, false, kNow), (StatusTitle{"", false}));
}

TEST(StatusTitle, PayPerUseAlertsOnAnyNearWindow) {
    Feed feed = feedWith(std::nullopt, std::nullopt);
    feed.today.avoidableUsd = 1234.56;
    EXPECT_EQ(StatusTitle::compute(feed, true, kNow), (StatusTitle{"$1,234", false}));
    // This window supplies no figure, yet its flag alone turns on the alert for a user who pays
    // per use.
    feed.windows.weekTopModel.nearLimit = true;
    EXPECT_EQ(StatusTitle::compute(feed, true, kNow), (StatusTitle{"$1,234", true}));
    // A subscriber's figure is coloured by the binding window only.
    EXPECT_FALSE(StatusTitle::compute(feed, false, kNow).alert);
}

TEST(StatusTitleGate, DrawsTheFirstTitleAndThenOnlyChanges) {
    // The gate remembers the last title it was given, so the order of these calls matters. The
    // first call reports a change even for an empty title, since nothing has been drawn yet, and a
    // later change of the alert alone is enough.
    StatusTitleGate gate;
    EXPECT_TRUE(gate.changed({"", false}));
    EXPECT_FALSE(gate.changed({"", false}));
    EXPECT_TRUE(gate.changed({"", true}));
    EXPECT_TRUE(gate.changed({"4%", true}));
    EXPECT_FALSE(gate.changed({"4%", true}));
}

// While no feed is read the tray knows no figure (today's avoidable dollars and the plan's share
// are the feed's alone): it shows the glyph, never a zero, and says why in its tooltip.
TEST(StatusTitle, WithoutAFeedThereIsNoFigureAndTheTooltipSaysWhy) {
    const std::string problem = "cannot read /home/ann/.claude/projects: No such file or directory";
    const StatusTitle away = StatusTitle::withoutFeed(problem);
    EXPECT_EQ(away.title, "");
    EXPECT_FALSE(away.alert);
    EXPECT_EQ(away.toolTip(), "tolvin: " + problem);
    // With no reason to give, the tooltip is the bare name, without a colon.
    EXPECT_EQ(StatusTitle::withoutFeed(std::nullopt).toolTip(), "tolvin");
    EXPECT_EQ((StatusTitle{"$1.80", true, ""}).toolTip(), "tolvin: $1.80 (near the limit)");
    StatusTitleGate gate;
    // Both values have an empty title and no alert, so the second call can report a change only if
    // the reason is compared as well.
    EXPECT_TRUE(gate.changed(StatusTitle{}));
    EXPECT_TRUE(gate.changed(away)) << "the glyph alone, now with why";
}

}  // namespace
}  // namespace tolvin::shellapp
