// The service's refusal at the plan's limit, as Claude Code writes it today, in the feed: the
// quota's limit event and reset, and the refused window at its limit over the last reading until
// the reset or a later answer of the service, whether or not a status-line run recorded a reading
// since.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "base/files/atomic_file.h"
#include "daemon/loop/assemble_feed.h"
#include "daemon/loop/loop_fixture.h"
#include "daemon/loop/persist_and_record.h"
#include "daemon/time/iso8601_text.h"
#include "plan_usage/plan_usage_history.h"

namespace tolvin::testing {
namespace {

class NeverIdle final : public HIDIdleSource {
  public:
    double idleSeconds() const override { return 0; }
};

// What a window shows: its reading's percent (none without one) and whether it is near its limit.
struct Shown {
    std::optional<double> percent;
    bool nearLimit = false;

    bool operator==(const Shown&) const = default;
};

Shown shown(const FeedWindow& window) {
    return {window.authoritativePct ? std::optional(window.authoritativePct->value) : std::nullopt,
            window.nearLimit.value_or(false)};
}

void PrintTo(const Shown& s, std::ostream* out) {
    *out << (s.percent ? std::to_string(*s.percent) : "no reading") << (s.nearLimit ? " near" : "");
}

const Shown kAtItsLimit{100, true};
const Shown kNoReading{};

class LimitRefusalFeedTest : public LoopFixture {
  protected:
    // A minute after the refusal, with a reading of 60 and 80 recorded before it.
    const double now = instant("2026-12-14T20:25:30Z");

    void SetUp() override {
        PlanUsageHistory::Sample before{
            static_cast<std::int64_t>(instant("2026-12-14T20:21:00Z")) * 1000, 60, 80, std::nullopt,
            std::nullopt};
        before.answeredAt = static_cast<std::int64_t>(instant("2026-12-14T20:20:00Z")) * 1000;
        writeFileAtomically(options().ownPlanUsageHistoryPath, PlanUsageHistory::encode({before}));
        append("p/a.jsonl", {turn("r1", "2026-12-14T20:20:00Z")});
    }

    Feed assemble(LiveEngine& engine, double at) {
        engine.poll(root(), at, RealFileSystem::shared());
        const DaemonOptions o = options();
        return Daemon::assembleFeed(engine, {}, at, std::nullopt, Daemon::PlanUsagePaths::of(o),
                                    o.closeoutStorePath, std::nullopt, {}, NeverIdle{});
    }
    Feed assemble(double at) { return assemble(engine, at); }

    // The feed of a fresh engine that finds the line alone in a chat of its own beside the answer.
    Feed feedWithOnly(const Json& line) {
        LiveEngine fresh(PricingTable::defaultTable(), "UTC");
        std::filesystem::remove_all(root() + "/q");
        append("q/a.jsonl", {line});
        return assemble(fresh, now);
    }

    static Json answer(const std::string& model, const std::string& timestamp) {
        Json line = turn("r-" + timestamp, timestamp);
        line["message"]["model"] = model;
        return line;
    }
    // The user's request at `requestedAt` and the service's answer, whose line Claude Code
    // stamps when its stream ends, at `answeredAt`.
    static std::vector<Json> exchange(const std::string& model, const std::string& requestedAt,
                                      const std::string& answeredAt) {
        return {userText("go on", requestedAt), answer(model, answeredAt)};
    }

    // The three windows as the reading alone shows them, with `refused` at its limit. A model's
    // week is none of them: the top-model week counts the top family alone, and no reading
    // covers it, refused or not (the feed's refusals tell a model's week reached).
    static std::array<Shown, 3> expected(const std::string& refused) {
        return {refused == "five_hour" ? kAtItsLimit : Shown{60, false},
                refused == "seven_day" ? kAtItsLimit : Shown{80, false}, kNoReading};
    }
    static std::array<Shown, 3> windowsOf(const Feed& feed) {
        return {shown(feed.windows.session), shown(feed.windows.week),
                shown(feed.windows.weekTopModel)};
    }

    LiveEngine engine{PricingTable::defaultTable(), "UTC"};
};

TEST_F(LimitRefusalFeedTest, EachRefusalIsTheQuotasEventAndShowsItsWindowAtItsLimit) {
    for (const ClaudeCodeRefusal& r : claudeCodeRefusals()) {
        LiveEngine fresh(PricingTable::defaultTable(), "UTC");
        std::filesystem::remove_all(root() + "/q");
        append("q/" + r.limitType + ".jsonl", {limitRefusal(r)});
        const Feed feed = assemble(fresh, now);
        std::filesystem::remove_all(root() + "/q");

        EXPECT_EQ(feed.quota.lastLimitEventAt, kRefusedAt) << r.limitType;
        EXPECT_EQ(feed.quota.resetsNote, r.text.substr(r.text.find("resets"))) << r.limitType;
        EXPECT_EQ(feed.quota.limitedUntil, ISO8601::fractional(r.resetsAt)) << r.limitType;
        EXPECT_EQ(
            feed.quota.refusals,
            (std::vector<FeedRefusal>{{r.limitType, kRefusedAt, ISO8601::fractional(r.resetsAt)}}))
            << r.limitType;
        EXPECT_EQ(windowsOf(feed), expected(r.limitType)) << r.limitType;
        EXPECT_EQ(windowsOf(assemble(fresh, r.resetsAt)), expected(""))
            << r.limitType << ": at its reset";
    }
}

// An answer the service gave after the refusal says the limit no longer holds: the window shows
// its reading again and the account is no longer limited. Of a model's week only an answer of
// that model says so.
TEST_F(LimitRefusalFeedTest, ALaterAnswerOfTheServiceEndsTheRefusal) {
    struct Case {
        std::size_t refusal;  // into claudeCodeRefusals()
        const char* answeringModel;
        bool ends;
    };
    for (const Case& c : {Case{0, "claude-sonnet-4-5", true}, Case{1, "claude-haiku-4-5", true},
                          Case{2, "claude-sonnet-4-5", false}, Case{2, "claude-opus-4-1", true},
                          Case{3, "claude-opus-4-1", false}, Case{3, "claude-sonnet-4-5", true}}) {
        const ClaudeCodeRefusal& r = claudeCodeRefusals()[c.refusal];
        const std::string what = r.limitType + " answered by " + c.answeringModel;
        LiveEngine fresh(PricingTable::defaultTable(), "UTC");
        std::filesystem::remove_all(root() + "/q");
        append("q/a.jsonl", {limitRefusal(r)});
        EXPECT_EQ(windowsOf(assemble(fresh, now)), expected(r.limitType)) << what;
        // In another chat, written after the refusal's poll: the engine meets the answer later.
        append("q/b.jsonl",
               exchange(c.answeringModel, "2026-12-14T20:25:00Z", "2026-12-14T20:25:10Z"));
        const Feed feed = assemble(fresh, now + 1);
        std::filesystem::remove_all(root() + "/q");

        EXPECT_EQ(windowsOf(feed), expected(c.ends ? "" : r.limitType)) << what;
        EXPECT_EQ(feed.quota.refusals.empty(), c.ends) << what;
        EXPECT_EQ(feed.quota.limitedUntil.has_value(), !c.ends) << what;
        EXPECT_EQ(feed.quota.lastLimitEventAt, kRefusedAt) << what << ": the event stays";
    }
}

// An answer ends a refusal only when its request was made after it: Claude Code stamps an answer
// when its stream ends, so one whose request the service took before refusing another (another
// chat's, the refused chat's own sub-agent's) is stamped after the refusal and says nothing of
// the limit since. Nor does an answer whose request the transcript does not show. An answer to a
// request made after the refusal ends it.
TEST_F(LimitRefusalFeedTest, OnlyAnAnswerToARequestMadeAfterTheRefusalEndsIt) {
    struct Case {
        const char* what;
        std::size_t refusal;  // into claudeCodeRefusals()
        const char* file;     // where the answer is, beside the refused chat "q/a.jsonl"
        std::vector<Json> lines;
        bool ends;
    };
    const std::string model = "claude-opus-4-1";
    const auto across = exchange(model, "2026-12-14T20:24:00Z", "2026-12-14T20:25:10Z");
    const auto after = exchange(model, "2026-12-14T20:24:40Z", "2026-12-14T20:25:10Z");
    const std::vector<Case> cases{
        {"five hours, another chat's answer streamed across", 0, "q/b.jsonl", across, false},
        {"the week, another chat's answer streamed across", 1, "q/b.jsonl", across, false},
        {"five hours, the chat's sub-agent's answer streamed across", 0,
         "q/a/subagents/agent-1.jsonl", across, false},
        {"the week, the chat's sub-agent's answer streamed across", 1,
         "q/a/subagents/agent-1.jsonl", across, false},
        {"Opus's week, another chat's Opus answer streamed across", 2, "q/b.jsonl", across, false},
        {"an answer whose request does not show",
         0,
         "q/b.jsonl",
         {answer(model, "2026-12-14T20:25:10Z")},
         false},
        {"five hours, a request made after", 0, "q/b.jsonl", after, true},
        {"the week, a request made after", 1, "q/b.jsonl", after, true},
        {"the week, a sub-agent's request made after", 1, "q/a/subagents/agent-1.jsonl", after,
         true},
        {"Opus's week, an Opus request made after", 2, "q/b.jsonl", after, true},
    };
    for (const Case& c : cases) {
        const ClaudeCodeRefusal& r = claudeCodeRefusals()[c.refusal];
        LiveEngine fresh(PricingTable::defaultTable(), "UTC");
        std::filesystem::remove_all(root() + "/q");
        append("q/a.jsonl", {limitRefusal(r)});
        assemble(fresh, now);
        append(c.file, c.lines);
        const Feed feed = assemble(fresh, now + 1);
        std::filesystem::remove_all(root() + "/q");

        EXPECT_EQ(windowsOf(feed), expected(c.ends ? "" : r.limitType)) << c.what;
        EXPECT_EQ(feed.quota.refusals.empty(), c.ends) << c.what;
        EXPECT_EQ(feed.quota.limitedUntil.has_value(), !c.ends) << c.what;
    }
}

// Claude Code runs a tool while the rest of its message still streams, and writes the tool's
// result before the message's later lines: the message is dated by the request that began it
// (the prompt before its first line), and its later lines end no refusal given meanwhile; the
// message's own next request, answered, does. A line Claude Code writes for itself sends no
// request. An answer whose request lies megabytes back is dated by it all the same, a
// compaction by its own lines, and a request stamped inside the clock's slack is as made now.
TEST_F(LimitRefusalFeedTest, AMessageIsDatedByTheRequestThatBeganIt) {
    const auto message = [](int results) {
        std::vector<Json> lines{
            userText("long", "2026-12-14T20:24:00Z"),
            messageLine("m7", toolUse("t1", "Bash", {}), "2026-12-14T20:24:01Z")};
        for (int i = 0; i < results; ++i) {
            lines.push_back(toolResultLine("t" + std::to_string(i + 1),
                                           "2026-12-14T20:24:4" + std::to_string(i) + "Z"));
        }
        lines.push_back(messageLine("m7", textBlock("more"), "2026-12-14T20:25:00Z"));
        lines.push_back(messageLine("m7", toolUse("t2", "Bash", {}), "2026-12-14T20:25:05Z"));
        return lines;
    };
    const auto plus = [](std::vector<Json> lines, const std::vector<Json>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const std::vector<Json> nextRequest{
        toolResultLine("t2", "2026-12-14T20:25:08Z"),
        messageLine("m8", textBlock("done"), "2026-12-14T20:25:10Z")};
    const std::vector<Json> compaction{
        compactBoundary("b1", "manual", 90000, 4000, "2026-12-14T20:25:09Z"),
        compactSummary("This session is being continued", "2026-12-14T20:25:08Z"),
        metaLine("<local-command-caveat>", "2026-12-14T20:25:07Z"),
        localCommandLine("<command-name>/compact</command-name>", "2026-12-14T20:25:07Z")};
    struct Case {
        std::string what;
        std::size_t refusal;  // into claudeCodeRefusals()
        std::vector<Json> lines;
        bool ends;
    };
    std::vector<Case> cases;
    for (std::size_t refusal : {0, 1, 2}) {
        const std::string limit = claudeCodeRefusals()[refusal].limitType;
        cases.push_back(
            {limit + ", one tool's result between the lines", refusal, message(1), false});
        cases.push_back(
            {limit + ", two tools' results between the lines", refusal, message(2), false});
        cases.push_back({limit + ", the message's next request answered", refusal,
                         plus(message(1), nextRequest), true});
    }
    cases.push_back(
        {"a meta line and a command's line after the refusal",
         0,
         {userText("q", "2026-12-14T20:24:00Z"),
          metaLine("<local-command-caveat>", "2026-12-14T20:24:40Z"),
          localCommandLine("<command-name>/cost</command-name>", "2026-12-14T20:24:41Z"),
          answer("claude-opus-4-1", "2026-12-14T20:25:10Z")},
         false});
    cases.push_back({"a request 5 MB back, made after the refusal",
                     1,
                     {userText("q", "2026-12-14T20:24:00Z"),
                      messageLine("m7", toolUse("t1", "Bash", {}), "2026-12-14T20:24:01Z"),
                      toolResultLine("t1", "2026-12-14T20:24:40Z", std::string(5 << 20, 'o')),
                      messageLine("m8", textBlock("done"), "2026-12-14T20:25:10Z")},
                     true});
    cases.push_back({"five hours, a compaction after the refusal", 0,
                     plus({userText("hi", "2026-12-14T20:20:00Z")}, compaction), true});
    cases.push_back({"the week, a compaction after the refusal", 1,
                     plus({userText("hi", "2026-12-14T20:20:00Z")}, compaction), true});
    cases.push_back({"Opus's week, a compaction after the refusal", 2,
                     plus({userText("hi", "2026-12-14T20:20:00Z")}, compaction), false});
    cases.push_back({"a request stamped inside the clock's slack", 0,
                     exchange("claude-opus-4-1", "2026-12-14T20:26:00Z", "2026-12-14T20:26:10Z"),
                     true});
    for (const Case& c : cases) {
        const ClaudeCodeRefusal& r = claudeCodeRefusals()[c.refusal];
        LiveEngine fresh(PricingTable::defaultTable(), "UTC");
        std::filesystem::remove_all(root() + "/q");
        append("q/a.jsonl", {limitRefusal(r)});
        assemble(fresh, now);
        append("q/b.jsonl", c.lines);
        const Feed feed = assemble(fresh, now + 1);
        std::filesystem::remove_all(root() + "/q");

        EXPECT_EQ(windowsOf(feed), expected(c.ends ? "" : r.limitType)) << c.what;
        EXPECT_EQ(feed.quota.refusals.empty(), c.ends) << c.what;
        EXPECT_EQ(feed.quota.limitedUntil.has_value(), !c.ends) << c.what;
    }
}

// A restart in the middle of a message keeps which request began it: its later lines, read
// after the restart, end no refusal given meanwhile.
TEST_F(LimitRefusalFeedTest, AMessageOutlivesARestart) {
    const ClaudeCodeRefusal& r = claudeCodeRefusals()[1];
    append("q/a.jsonl", {limitRefusal(r)});
    append("q/b.jsonl", {userText("long", "2026-12-14T20:24:00Z"),
                         messageLine("m7", toolUse("t1", "Bash", {}), "2026-12-14T20:24:01Z"),
                         toolResultLine("t1", "2026-12-14T20:24:40Z")});
    assemble(now);
    Daemon::persistAndRecord(engine, options());

    LiveEngine restarted(PricingTable::defaultTable(), "UTC");
    ASSERT_TRUE(Daemon::restoreFromScratch(restarted, options()));
    append("q/b.jsonl", {messageLine("m7", textBlock("more"), "2026-12-14T20:25:00Z")});
    const Feed feed = assemble(restarted, now + 60);
    EXPECT_EQ(feed.quota.limitedUntil, ISO8601::fractional(r.resetsAt));
    EXPECT_EQ(windowsOf(feed), expected(r.limitType));
}

// The answer is judged by when the service gave it, not by when the engine read it: one read
// first, stamped before the refusal, ends nothing. Nor does one stamped days ahead of the clock
// (a wrong clock, a copied transcript): it would end every refusal until that day.
TEST_F(LimitRefusalFeedTest, AnAnswerStampedBeforeTheRefusalOrAheadOfTheClockEndsNothing) {
    const ClaudeCodeRefusal& r = claudeCodeRefusals()[0];
    for (const char* stamped : {"2026-12-14T20:24:00Z", "2026-12-17T09:00:00Z"}) {
        LiveEngine fresh(PricingTable::defaultTable(), "UTC");
        std::filesystem::remove_all(root() + "/q");
        append("q/a.jsonl", exchange("claude-sonnet-4-5", stamped, stamped));
        append("q/b.jsonl", {limitRefusal(r)});
        const Feed feed = assemble(fresh, now);
        EXPECT_EQ(windowsOf(feed), expected(r.limitType)) << stamped;
        EXPECT_EQ(feed.quota.limitedUntil, ISO8601::fractional(r.resetsAt)) << stamped;
    }
}

// Nor is a refusal stamped days ahead of the clock a limit met: it would hold its window at the
// limit until its reset, and no answer could end it.
TEST_F(LimitRefusalFeedTest, ARefusalStampedAheadOfTheClockIsNoLimitMet) {
    const std::int64_t threeDays = 3 * 86'400;
    for (const ClaudeCodeRefusal& r : claudeCodeRefusals()) {
        const Feed feed = feedWithOnly(
            limitRefusal(r.limitType, r.resetsAt + threeDays, "2026-12-17T20:24:29.703Z", r.text));
        EXPECT_EQ(feed.quota, FeedQuota{}) << r.limitType;
        EXPECT_EQ(windowsOf(feed), expected("")) << r.limitType;
    }
}

// A reading the service gave after the refusal is newer than it and shows as it is; a reading it
// gave before, recorded after, is not, and nor is one recorded after whose request the session's
// transcript did not show: when the service gave it is not known.
TEST_F(LimitRefusalFeedTest, OnlyAReadingGivenAfterTheRefusalWinsOverIt) {
    const ClaudeCodeRefusal& r = claudeCodeRefusals()[1];
    append("q/a.jsonl", {limitRefusal(r)});
    struct Case {
        const char* what;
        const char* answeredAt;
        Shown week;
    };
    for (const Case& c : {Case{"given before", "2026-12-14T20:24:00Z", kAtItsLimit},
                          Case{"given after", "2026-12-14T20:24:40Z", Shown{97, true}},
                          Case{"given when is not known", nullptr, kAtItsLimit}}) {
        PlanUsageHistory::Sample later{
            static_cast<std::int64_t>(instant("2026-12-14T20:25:00Z")) * 1000, 61, 97, std::nullopt,
            std::nullopt};
        if (c.answeredAt != nullptr) {
            later.answeredAt = static_cast<std::int64_t>(instant(c.answeredAt)) * 1000;
        }
        writeFileAtomically(options().ownPlanUsageHistoryPath, PlanUsageHistory::encode({later}));
        EXPECT_EQ(shown(assemble(now).windows.week), c.week) << c.what;
    }
}

// Lines that are not the service's refusal at the limit give no limit event and leave the
// windows to their reading.
TEST_F(LimitRefusalFeedTest, NearMissesGiveNoLimitEvent) {
    for (const NearMiss& miss : refusalNearMisses(limitRefusal(claudeCodeRefusals()[0]))) {
        const Feed feed = feedWithOnly(miss.line);
        EXPECT_EQ(feed.quota, FeedQuota{}) << miss.what;
        EXPECT_EQ(windowsOf(feed), expected("")) << miss.what;
    }
}

// A restart keeps what the refusal told, and when the request the engine read last was made:
// the engine goes on from past their lines, and an answer after the restart is dated by it.
TEST_F(LimitRefusalFeedTest, TheRefusalOutlivesARestart) {
    const ClaudeCodeRefusal& r = claudeCodeRefusals()[2];
    append("q/a.jsonl", {limitRefusal(r)});
    append("q/b.jsonl", {userText("go on", "2026-12-14T20:26:30Z")});
    assemble(now);
    Daemon::persistAndRecord(engine, options());

    LiveEngine restarted(PricingTable::defaultTable(), "UTC");
    ASSERT_TRUE(Daemon::restoreFromScratch(restarted, options()));
    const Feed feed = assemble(restarted, now + 60);
    EXPECT_EQ(feed.quota.limitedUntil, ISO8601::fractional(r.resetsAt));
    EXPECT_EQ(windowsOf(feed), expected(r.limitType));
    append("q/b.jsonl", {answer("claude-opus-4-1", "2026-12-14T20:26:40Z")});
    const Feed answered = assemble(restarted, now + 90);
    EXPECT_EQ(windowsOf(answered), expected("")) << "answered after";
    EXPECT_EQ(answered.quota.limitedUntil, std::nullopt) << "answered after";
}

}  // namespace
}  // namespace tolvin::testing
