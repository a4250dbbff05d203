// The tray at the plan's limit: the title and alert a subscriber sees on the feed the daemon
// assembles from the refusal Claude Code writes at each limit, while no status-line run records a
// reading (Claude Code waits at its limit dialog).

#include <gtest/gtest.h>

#include <algorithm>

#include "app/menubar/status_title.h"
#include "base/files/atomic_file.h"
#include "daemon/loop/assemble_feed.h"
#include "daemon/loop/loop_fixture.h"
#include "plan_usage/plan_usage_history.h"

namespace tolvin::testing {
namespace {

class QuietDesk final : public HIDIdleSource {
  public:
    double idleSeconds() const override { return 0; }
};

class StatusTitleAtTheLimitTest : public LoopFixture {
  protected:
    // A reading of 60 and 80, recorded a few minutes before the refusal.
    void SetUp() override {
        PlanUsageHistory::Sample before{
            static_cast<std::int64_t>(instant("2026-12-14T20:21:00Z")) * 1000, 60, 80, std::nullopt,
            std::nullopt};
        writeFileAtomically(options().ownPlanUsageHistoryPath, PlanUsageHistory::encode({before}));
    }

    shellapp::StatusTitle titleAt(LiveEngine& engine, const std::string& when) {
        const double at = instant(when);
        engine.poll(root(), at, RealFileSystem::shared());
        const DaemonOptions o = options();
        const Feed feed =
            Daemon::assembleFeed(engine, {}, at, std::nullopt, Daemon::PlanUsagePaths::of(o),
                                 o.closeoutStorePath, std::nullopt, {}, QuietDesk{});
        return shellapp::StatusTitle::compute(feed, false, at);
    }
};

TEST_F(StatusTitleAtTheLimitTest, TheRefusedWindowShowsFromTheRefusalUntilALaterAnswer) {
    struct Case {
        const char* limitType;
        shellapp::StatusTitle aMinuteLater;
        shellapp::StatusTitle halfAnHourLater;
    };
    // A model's week is none of the two windows the figure shows: its alert says it, and the
    // tooltip names it reached.
    for (const Case& c :
         {Case{"five_hour", {"100%", true, ""}, {"100%", true, ""}},
          Case{"seven_day", {"100%", true, ""}, {"100%", true, ""}},
          Case{"seven_day_opus", {"80%", true, "", "Opus week"}, {"", true, "", "Opus week"}},
          Case{"seven_day_sonnet",
               {"80%", true, "", "Sonnet week"},
               {"", true, "", "Sonnet week"}}}) {
        const auto& refusals = claudeCodeRefusals();
        const auto r = std::find_if(refusals.begin(), refusals.end(), [&](const auto& each) {
            return each.limitType == c.limitType;
        });
        std::filesystem::remove_all(root());
        append("p/a.jsonl", {limitRefusal(*r)});
        LiveEngine engine(PricingTable::defaultTable(), "UTC");
        const shellapp::StatusTitle aMinuteLater = titleAt(engine, "2026-12-14T20:25:01Z");
        EXPECT_EQ(aMinuteLater, c.aMinuteLater) << c.limitType;
        EXPECT_EQ(aMinuteLater.toolTip(), "tolvin: " + c.aMinuteLater.title +
                                              (c.aMinuteLater.reached.empty()
                                                   ? " (near the limit)"
                                                   : " (" + c.aMinuteLater.reached + " reached)"))
            << c.limitType;
        EXPECT_EQ(titleAt(engine, "2026-12-14T20:55:01Z"), c.halfAnHourLater) << c.limitType;

        AssistantLine answer;
        answer.requestId = "after";
        answer.model = c.limitType == std::string("seven_day_sonnet") ? "claude-sonnet-4-5"
                                                                      : "claude-opus-4-1";
        answer.timestamp = "2026-12-14T20:55:30Z";
        append("p/b.jsonl", {userText("go on", "2026-12-14T20:55:20Z"), assistant(answer)});
        EXPECT_EQ(titleAt(engine, "2026-12-14T20:56:01Z"), (shellapp::StatusTitle{"", false, ""}))
            << c.limitType << ": answered after, and the reading is old";
    }
}

// Claude Code stamps an answer when its stream ends: one whose request the service took before
// the refusal (another chat's, the refused chat's own sub-agent's) ends nothing, however late its
// line; one to a request made after the refusal ends it.
TEST_F(StatusTitleAtTheLimitTest, OnlyAnAnswerToARequestMadeAfterTheRefusalEndsIt) {
    struct Case {
        const char* limitType;
        const char* file;
        const char* requestedAt;
        shellapp::StatusTitle title;
    };
    const shellapp::StatusTitle limited{"100%", true, ""};
    const shellapp::StatusTitle answered{"80%", false, ""};
    for (const Case& c :
         {Case{"five_hour", "p/b.jsonl", "2026-12-14T20:24:00Z", limited},
          Case{"seven_day", "p/b.jsonl", "2026-12-14T20:24:00Z", limited},
          Case{"five_hour", "p/a/subagents/agent-1.jsonl", "2026-12-14T20:24:00Z", limited},
          Case{"five_hour", "p/b.jsonl", "2026-12-14T20:24:40Z", answered},
          Case{"seven_day", "p/a/subagents/agent-1.jsonl", "2026-12-14T20:24:40Z", answered}}) {
        const std::string what =
            std::string(c.limitType) + " in " + c.file + " asked at " + c.requestedAt;
        const auto& refusals = claudeCodeRefusals();
        const auto r = std::find_if(refusals.begin(), refusals.end(), [&](const auto& each) {
            return each.limitType == c.limitType;
        });
        std::filesystem::remove_all(root());
        append("p/a.jsonl", {limitRefusal(*r)});
        LiveEngine engine(PricingTable::defaultTable(), "UTC");
        EXPECT_EQ(titleAt(engine, "2026-12-14T20:24:40Z"), limited) << what;

        AssistantLine answer;
        answer.requestId = "streamed";
        answer.model = "claude-opus-4-1";
        answer.timestamp = "2026-12-14T20:24:50Z";
        append(c.file, {userText("go on", c.requestedAt), assistant(answer)});
        EXPECT_EQ(titleAt(engine, "2026-12-14T20:25:01Z"), c.title) << what;
    }
}

}  // namespace
}  // namespace tolvin::testing
