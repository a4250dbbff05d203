#include "app/desk/desk_wording.h"

#include <gtest/gtest.h>

#include "app/desk/desk_test_rows.h"
#include "base/time/iso8601.h"

namespace tolvin::desk {
namespace {

using testing::row;

TEST(DeskIdentityLineTest, SecondLine) {
    const double now = *iso8601::parse("2026-03-04T09:05:00Z");
    const std::string last = "2026-03-04T09:00:00.000Z";
    EXPECT_EQ(DeskIdentityLine::secondLine(std::nullopt, "api", last, now), "api . 5m ago");
    EXPECT_EQ(DeskIdentityLine::secondLine("Api ", "api", last, now), "5m ago");
    EXPECT_EQ(DeskIdentityLine::secondLine("Api ", "api", "garbage", now), "api");
    EXPECT_EQ(DeskIdentityLine::secondLine("server", "api", "garbage", now), "api");
    EXPECT_EQ(DeskIdentityLine::secondLine("server", "api", last, now), "api . 5m ago");
    // A chat without an assistant turn is dated in year 1: it has no age.
    const char* never = "0001-01-01T00:00:00.000Z";
    EXPECT_EQ(DeskIdentityLine::secondLine("server", "api", never, now), "api");
    EXPECT_EQ(DeskIdentityLine::secondLine("Api", "api", never, now), "api");
    EXPECT_FALSE(DeskIdentityLine::effectivelyEqual(std::nullopt, ""));
    EXPECT_TRUE(DeskIdentityLine::effectivelyEqual("\n STRASSE\t", "strasse"));
}

struct FigureCase {
    DeskRowLight light;
    std::string temperature;
    double fresh;
    double rewarm;
    const char* label;
    const char* value;
    const char* state;
};

TEST(DeskStatFigureTest, LabelValueAndStateByLight) {
    const FigureCase cases[] = {
        {DeskRowLight::quiet, "warm", 0, 0, "context held", "182K", "continue, nothing to say"},
        {DeskRowLight::watch, "warm", 0, 0, "each turn", "~182K", "it is getting up there"},
        {DeskRowLight::act, "cold", 0.05, 0.30, "resume cost", "182K",
         "continuing costs more than starting fresh"},
        {DeskRowLight::act, "cold", 0.30, 0.30, "resume cost", "182K",
         "Claude will soon compress this chat its own way"},
        {DeskRowLight::act, "warm", 0.05, 0.30, "resume cost", "182K",
         "Claude will soon compress this chat its own way"},
    };
    for (const auto& c : cases) {
        auto r = row("s", 182000, c.light);
        r.temperature = c.temperature;
        r.freshUSD = c.fresh;
        r.rewarmUSD = c.rewarm;
        EXPECT_EQ(DeskStatFigure::label(r), c.label);
        EXPECT_EQ(DeskStatFigure::value(r), c.value);
        EXPECT_EQ(DeskStateLine::text(r), c.state);
    }
}

TEST(DeskRowActionTextTest, ResumeCommandQuotesTheSessionId) {
    EXPECT_EQ(DeskRowActionText::resumeCommand("4f1c-22"), "claude --resume '4f1c-22'");
    EXPECT_EQ(DeskRowActionText::resumeCommand("x'; rm -rf ~; '"),
              "claude --resume 'x'\\''; rm -rf ~; '\\'''");
}

TEST(DeskRowActionTextTest, CostSummaryAddsThePriceOnlyForCash) {
    auto r = row("s", 182000);
    r.project = "api-server";
    r.rewarmUSD = 0.68;
    EXPECT_EQ(DeskRowActionText::costSummary(r, false), "api-server \u00b7 182K tokens to resume");
    EXPECT_EQ(DeskRowActionText::costSummary(r, true),
              "api-server \u00b7 182K tokens to resume \u00b7 $0.68");
    r.name = "named";
    r.rewarmUSD = 0.004;
    EXPECT_EQ(DeskRowActionText::costSummary(r, true),
              "named \u00b7 182K tokens to resume \u00b7 under 1\u00a2");
}

TEST(DeskTimeWordingTest, PhrasesAndLines) {
    EXPECT_EQ(DeskTimeWording::phrase(60), "1 min");
    EXPECT_EQ(DeskTimeWording::phrase(61), "2 min");
    EXPECT_EQ(DeskTimeWording::phrase(5399), "90 min");
    EXPECT_EQ(DeskTimeWording::phrase(5400), "2 hours");
    EXPECT_EQ(DeskTimeWording::phrase(9000), "3 hours");
    EXPECT_EQ(DeskTimeWording::warmingClause(59), "\u00b7 prepare takes under a minute");
    EXPECT_EQ(DeskTimeWording::warmingClause(60), "\u00b7 prepare takes about 1 min");
    EXPECT_EQ(DeskTimeWording::absentPrepareLine(59),
              "preparing takes under a minute for this chat.");
    EXPECT_EQ(DeskTimeWording::absentPrepareLine(60), "preparing takes about 1 min for this chat.");
    EXPECT_EQ(DeskTimeWording::seconds(0, 100), std::nullopt);
    EXPECT_EQ(DeskTimeWording::seconds(150, 0), std::nullopt);
    EXPECT_EQ(DeskTimeWording::seconds(150, std::nan("")), std::nullopt);
    EXPECT_EQ(DeskTimeWording::seconds(150, 100), 2);
    EXPECT_EQ(DeskTimeWording::seconds(INT64_MAX, 1e-300), std::nullopt);
}

TEST(DeskTokenTotalTest, AddsCacheCountsButNotTheirSplit) {
    CostRecord plain("haiku", 10, 20, 1, false, std::nullopt, std::nullopt, 0.1, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(DeskTokenTotal::tokens(plain), 30);
    CostRecord cached("haiku", 10, 20, 1, false, 5, 7, 0.1, std::nullopt, 3, 4, std::nullopt);
    EXPECT_EQ(DeskTokenTotal::tokens(cached), 42);
    CostRecord hostile("haiku", INT64_MAX, 20, 1, false, 5, 7, 0.1, std::nullopt, 3, 4,
                       std::nullopt);
    EXPECT_EQ(DeskTokenTotal::tokens(hostile), INT64_MAX);
}

}  // namespace
}  // namespace tolvin::desk
