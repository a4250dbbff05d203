#include "app/desk/desk_rows.h"

#include <gtest/gtest.h>

#include "app/desk/desk_test_rows.h"
#include "base/time/iso8601.h"

namespace tolvin::desk {
namespace {

using testing::row;
using testing::session;
using testing::wirePrompt;

std::vector<std::string> ids(const std::vector<DeskRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.sessionId);
    return out;
}

TEST(DeskRowsBuild, TakesEveryChatListElseTheShortListInFeedOrder) {
    EXPECT_TRUE(DeskRows::build(std::nullopt, {}).empty());
    EXPECT_TRUE(DeskRows::build(Feed{}, {}).empty());

    Feed shortOnly;
    shortOnly.sessions = {session("c"), session("a"), session("b")};
    EXPECT_EQ(ids(DeskRows::build(shortOnly, {})), (std::vector<std::string>{"c", "a", "b"}));

    Feed both = shortOnly;
    both.sessionsAll = {session("z"), session("y")};
    EXPECT_EQ(ids(DeskRows::build(both, {})), (std::vector<std::string>{"z", "y"}));
}

TEST(DeskRowsBuild, CopiesTheSessionAndTakesTheNameOnlyWhenItHasATitle) {
    FeedSession s = session("s1", 5000, "cold", 0.30, 0.05);
    s.promptState = wirePrompt("warming", 40, 120);
    s.nudgeState = FeedNudgeState{"warning", 42};
    FeedSession untitled = session("s2");
    Feed feed;
    feed.sessionsAll = {s, untitled};
    NamesStore::Names names{{"s1", {"api server", "ai"}}, {"s2", {"", "custom"}}};

    auto rows = DeskRows::build(feed, names);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "api server");
    EXPECT_EQ(rows[0].nameSource, "ai");
    EXPECT_EQ(rows[0].project, "proj-s1");
    EXPECT_EQ(rows[0].contextTokens, 5000);
    EXPECT_EQ(rows[0].temperature, "cold");
    EXPECT_EQ(rows[0].rewarmUSD, 0.30);
    EXPECT_EQ(rows[0].freshUSD, 0.05);
    EXPECT_EQ(rows[0].lastActivity, s.lastActivity);
    EXPECT_EQ(rows[0].light, DeskRowLight::act);
    EXPECT_EQ(rows[0].promptState, DeskPromptDisplay::warming(40, 120));
    EXPECT_EQ(rows[0].nudge, DeskNudgeDisplay{42});
    EXPECT_FALSE(rows[0].openingWords);
    // An empty title gives neither the name nor its source.
    EXPECT_FALSE(rows[1].name);
    EXPECT_FALSE(rows[1].nameSource);
    EXPECT_FALSE(rows[1].nudge);
    EXPECT_EQ(rows[1].promptState, DeskPromptDisplay::absent());
}

struct LightCase {
    std::int64_t tokens;
    const char* temperature;
    double fresh;
    double rewarm;
    DeskRowLight expected;
};

class DeskRowLightTable : public ::testing::TestWithParam<LightCase> {};

TEST_P(DeskRowLightTable, FirstMatchingRuleWins) {
    const LightCase& c = GetParam();
    EXPECT_EQ(
        DeskRowLightDerivation::light(session("s", c.tokens, c.temperature, c.rewarm, c.fresh)),
        c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeskRowLightTable,
    ::testing::Values(LightCase{160000, "warm", 1.0, 0.1, DeskRowLight::act},
                      LightCase{159999, "cold", 0.01, 0.02, DeskRowLight::act},
                      LightCase{159999, "cold", 0.02, 0.02, DeskRowLight::watch},
                      LightCase{1000, "Cold", 0.01, 0.02, DeskRowLight::quiet},
                      LightCase{120000, "warm", 0.01, 0.02, DeskRowLight::watch},
                      LightCase{119999, "warm", 0.01, 0.02, DeskRowLight::quiet}));

TEST(DeskPromptDisplayFromWire, MapsEveryState) {
    EXPECT_EQ(DeskPromptDisplay::fromWire(std::nullopt), DeskPromptDisplay::absent());
    EXPECT_EQ(DeskPromptDisplay::fromWire(wirePrompt("warming")), DeskPromptDisplay::warming(0));
    EXPECT_EQ(DeskPromptDisplay::fromWire(wirePrompt("warming", 7, 30)),
              DeskPromptDisplay::warming(7, 30));
    EXPECT_EQ(DeskPromptDisplay::fromWire(wirePrompt("ready")), DeskPromptDisplay::ready());
    EXPECT_EQ(DeskPromptDisplay::fromWire(wirePrompt("quiet")), DeskPromptDisplay::quiet());
    EXPECT_EQ(DeskPromptDisplay::fromWire(wirePrompt("queued")), DeskPromptDisplay::quiet());
    EXPECT_NE(DeskPromptDisplay::warming(7, 30), DeskPromptDisplay::warming(7));

    EXPECT_EQ(listDotState(DeskPromptDisplay::warming(0)), DeskListDotState::warming);
    EXPECT_EQ(listDotState(DeskPromptDisplay::ready()), DeskListDotState::ready);
    EXPECT_EQ(listDotState(DeskPromptDisplay::absent()), DeskListDotState::hollow);
    EXPECT_EQ(listDotState(DeskPromptDisplay::quiet()), DeskListDotState::hollow);
}

TEST(DeskSortOptionText, RawValuesAndLabels) {
    EXPECT_EQ(rawValue(DeskSortOption::resumeCost), "resume_cost");
    EXPECT_EQ(label(DeskSortOption::resumeCost), "cost");
    EXPECT_EQ(label(DeskSortOption::recency), "recent");
    EXPECT_EQ(sortOptionFromRawValue("name"), DeskSortOption::name);
    EXPECT_EQ(sortOptionFromRawValue("recent"), std::nullopt);
    EXPECT_EQ(sortOptionFromRawValue("Name"), std::nullopt);
}

TEST(DeskRowsSorted, RecencyKeepsFeedOrderAndCostBreaksTiesBySessionId) {
    auto a = row("b");
    a.rewarmUSD = 0.5;
    auto b = row("a");
    b.rewarmUSD = 0.5;
    auto c = row("c");
    c.rewarmUSD = 0.9;
    std::vector<DeskRow> rows{a, b, c};
    EXPECT_EQ(DeskRows::sorted(rows, DeskSortOption::recency), rows);
    EXPECT_EQ(ids(DeskRows::sorted(rows, DeskSortOption::resumeCost)),
              (std::vector<std::string>{"c", "a", "b"}));
}

TEST(DeskRowsSorted, NameOrderIgnoresCaseFallsBackToProjectAndTiesBySessionId) {
    auto beta = row("1");
    beta.name = "Beta";
    auto alpha = row("2");
    alpha.name = "alpha";
    auto unnamed = row("3");
    unnamed.project = "Gamma";
    auto apiUpper = row("5");
    apiUpper.name = "Api";
    auto apiLower = row("4");
    apiLower.name = "api";
    auto sortedRows =
        DeskRows::sorted({beta, unnamed, alpha, apiUpper, apiLower}, DeskSortOption::name);
    EXPECT_EQ(ids(sortedRows), (std::vector<std::string>{"2", "4", "5", "1", "3"}));
}

class DeskRowAccentTest : public ::testing::Test {
  protected:
    const std::string last = "2026-03-04T09:00:00.000Z";
    const double lastInstant = *iso8601::parse(last);
};

TEST_F(DeskRowAccentTest, CompoundRedNeedsHeavyReadyAndRecent) {
    auto ready = DeskPromptDisplay::ready();
    EXPECT_TRUE(DeskRowAccent::isCompoundRed(160000, last, ready, lastInstant + 86400));
    EXPECT_FALSE(DeskRowAccent::isCompoundRed(160000, last, ready, lastInstant + 86400.5));
    EXPECT_TRUE(DeskRowAccent::isCompoundRed(160000, last, ready, lastInstant - 100));
    EXPECT_FALSE(DeskRowAccent::isCompoundRed(159999, last, ready, lastInstant));
    EXPECT_FALSE(
        DeskRowAccent::isCompoundRed(200000, last, DeskPromptDisplay::warming(90), lastInstant));
    EXPECT_FALSE(
        DeskRowAccent::isCompoundRed(200000, last, DeskPromptDisplay::absent(), lastInstant));
    EXPECT_FALSE(DeskRowAccent::isCompoundRed(200000, "yesterday", ready, lastInstant));
}

TEST_F(DeskRowAccentTest, DormantFromAWeekWithOrWithoutFraction) {
    const double week = lastInstant + 604800;
    EXPECT_TRUE(DeskRowAccent::isDormant(last, week));
    EXPECT_TRUE(DeskRowAccent::isDormant("2026-03-04T09:00:00Z", week));
    EXPECT_FALSE(DeskRowAccent::isDormant(last, week - 1));
    EXPECT_EQ(DeskRowAccent::rowOpacity(last, week), 0.55);
    EXPECT_FALSE(DeskRowAccent::isDormant("not a date", week));
    EXPECT_EQ(DeskRowAccent::rowOpacity("not a date", week), 1.0);
}

TEST_F(DeskRowAccentTest, HiddenGroupAlertsWhenAnyHiddenRowIsCompoundRed) {
    auto calm = row("a", 200000);
    auto red = row("b", 200000);
    red.promptState = DeskPromptDisplay::ready();
    EXPECT_FALSE(DeskHiddenGroup::hasCompoundRedAlert({}, lastInstant));
    EXPECT_FALSE(DeskHiddenGroup::hasCompoundRedAlert({calm}, lastInstant));
    EXPECT_TRUE(DeskHiddenGroup::hasCompoundRedAlert({calm, red}, lastInstant));
}

TEST(DeskWorkerFoldTest, OnlyFolderTitledChatsWithoutContextAreWorkers) {
    auto worker = row("w", 0);
    worker.name = "repo";
    worker.nameSource = "cwd";
    auto oneToken = worker;
    oneToken.sessionId = "one";
    oneToken.contextTokens = 1;
    auto unnamed = row("u", 0);
    auto custom = worker;
    custom.sessionId = "c";
    custom.nameSource = "custom";
    auto split = DeskWorkerFold::split({worker, oneToken, unnamed, custom});
    EXPECT_EQ(ids(split.worker), (std::vector<std::string>{"w"}));
    EXPECT_EQ(ids(split.main), (std::vector<std::string>{"one", "u", "c"}));
}

TEST(DeskResumeFigureBrightnessTest, BandBoundaries) {
    using Band = DeskResumeFigureBrightness::Band;
    EXPECT_EQ(DeskResumeFigureBrightness::band(131999), Band::cheap);
    EXPECT_EQ(DeskResumeFigureBrightness::band(132000), Band::typical);
    EXPECT_EQ(DeskResumeFigureBrightness::band(638999), Band::typical);
    EXPECT_EQ(DeskResumeFigureBrightness::band(639000), Band::heavy);
}

}  // namespace
}  // namespace tolvin::desk
