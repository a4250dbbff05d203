/*
 * Checks how one feed is put together from a live engine, the last recompute's bundle and the
 * files on disk. Each test polls or restores the engine, fills a bundle or writes history and
 * config files, then assembles a feed at a fixed instant and looks at single fields. The recurring
 * question is which source rules when several speak of the same figure: live turns against the
 * today pass, the lifetime against what was read since, one usage history against another. Most
 * expected sums rest on the fixture's default turn, which costs $25.
 */
#include "daemon/loop/assemble_feed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files/atomic_file.h"
#include "daemon/loop/loop_fixture.h"
#include "plan_usage/plan_usage_history.h"

namespace tolvin::testing {
namespace {

// A constant idle time keeps the feed independent of the machine the tests run on.
class NoIdle final : public HIDIdleSource {
  public:
    double idleSeconds() const override { return 0; }
};

class AssembleFeedTest : public LoopFixture {
  protected:
    // The instant is noon UTC on a Monday, so small offsets stay within the day and the weekday
    // and month tests have a known date.
    const double now = instant("2026-12-14T12:00:00Z");

    // The paths come from the fixture's options and the files are read anew by each call, so a
    // test can rewrite a file and assemble again to see the effect. `at` replaces `now` for tests
    // whose turns are stamped later.
    Feed assemble(const Odometer::Bundle& bundle = {},
                  const std::optional<FeedDiagnosticsEquality>& equality = std::nullopt,
                  const std::optional<FeedMacAiSessions>& onDeviceRuns = std::nullopt,
                  std::optional<double> at = std::nullopt) {
        const DaemonOptions o = options();
        return Daemon::assembleFeed(engine, bundle, at.value_or(now), onDeviceRuns,
                                    Daemon::PlanUsagePaths::of(o), o.closeoutStorePath, equality,
                                    {}, NoIdle{});
    }

    // A bundle whose today pass, over the day of `now`, saw $7 in 3 turns, $0.5 of them
    // avoidable, with a fresh count of tokens by family.
    static Odometer::Bundle todayBundle(bool withTokens) {
        Odometer::Bundle bundle;
        bundle.todayStart = instant("2026-12-14T00:00:00Z");
        bundle.todayWindowedReceipt.waste.total_usd = 0.5;
        bundle.todayWindowedReceipt.totals.spent_usd = 7.0;
        bundle.todayWindowedReceipt.totals.turns = 3;
        // Without this the optional stays empty, which says that the pass counted no tokens; that
        // differs from a count of zero.
        if (withTokens) bundle.windowedTokensByFamily = Odometer::TokensByFamily{{"opus", 9}};
        return bundle;
    }

    // The zone given here is the engine's own. The bundle's day is judged by the process's local
    // zone, which one test changes separately.
    LiveEngine engine{PricingTable::defaultTable(), "UTC"};
};

// The engine has read one turn of $25 while the pass saw $7, so the spend shown tells which source
// was used. A diverged check alone does not switch to the pass: without tokens by family, today
// would mix figures from two sources.
TEST_F(AssembleFeedTest, TodayFollowsThePassOnlyWhileTheCheckDivergesAndTokensWereCounted) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    engine.poll(root(), now, RealFileSystem::shared());
    const FeedDiagnosticsEquality matched{true, 0, "2026-12-14T11:59:00.000Z", 25.0, 1};
    FeedDiagnosticsEquality diverged = matched;
    diverged.matches = false;

    struct Case {
        const char* what;
        std::optional<FeedDiagnosticsEquality> equality;
        bool withTokens;
        double spent;
    };
    for (const Case& c :
         {Case{"no diagnostics", std::nullopt, true, 25.0}, Case{"matched", matched, true, 25.0},
          Case{"diverged, no tokens", diverged, false, 25.0},
          Case{"diverged with tokens", diverged, true, 7.0}}) {
        const Feed feed = assemble(todayBundle(c.withTokens), c.equality);
        EXPECT_DOUBLE_EQ(feed.today.spentUsd, c.spent) << c.what;
        EXPECT_EQ(feed.diagnostics.equality, c.equality) << c.what;
    }
    // Once the pass rules, turns and tokens come from it together with the spend, and the time
    // shown is that of the check.
    const Feed windowed = assemble(todayBundle(true), diverged);
    EXPECT_EQ(windowed.today.turns, 3);
    EXPECT_EQ(windowed.today.tokensByFamily.at("opus"), 9);
    EXPECT_EQ(windowed.today.windowedComputedAt, "2026-12-14T11:59:00.000Z");
}

// Past local midnight the last today pass is yesterday's until the next recompute: neither its
// avoidable dollars nor its spend are today's, whatever the check says.
TEST_F(AssembleFeedTest, ATodayPassOfAnotherDayGivesNothingOfToday) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    engine.poll(root(), now, RealFileSystem::shared());
    // The check diverges and the bundle has tokens in each row, so only the day of the pass
    // decides the outcome.
    FeedDiagnosticsEquality diverged{false, 18.0, "2026-12-14T11:59:00.000Z", 25.0, 1};

    struct Case {
        const char* what;
        std::optional<double> todayStart;
        double avoidable;
        double spent;
    };
    // Only a start equal to today's local midnight is accepted. A later day or an unknown one is
    // refused just like an earlier one, and the feed falls back to the live $25 and no avoidable
    // dollars.
    for (const Case& c : {Case{"today's", instant("2026-12-14T00:00:00Z"), 0.5, 7.0},
                          Case{"yesterday's", instant("2026-12-13T00:00:00Z"), 0.0, 25.0},
                          Case{"tomorrow's", instant("2026-12-15T00:00:00Z"), 0.0, 25.0},
                          Case{"of no known day", std::nullopt, 0.0, 25.0}}) {
        Odometer::Bundle bundle = todayBundle(true);
        bundle.todayStart = c.todayStart;
        const Feed feed = assemble(bundle, diverged);
        EXPECT_DOUBLE_EQ(feed.today.avoidableUsd, c.avoidable) << c.what;
        EXPECT_DOUBLE_EQ(feed.today.spentUsd, c.spent) << c.what;
    }

    // The day is the local one: 2026-12-14 in Tokyo began at 15:00 UTC the day before.
    const ScopedLocalZone tokyo{"Asia/Tokyo"};
    // No check is passed here, yet the avoidable dollars appear once the day fits: they need only
    // the right day, while the spend also needs a diverged check. At 12:00 UTC it is 21:00 in
    // Tokyo, still the 14th.
    Odometer::Bundle utcDay = todayBundle(false);
    EXPECT_DOUBLE_EQ(assemble(utcDay).today.avoidableUsd, 0.0) << "a UTC day in Tokyo";
    utcDay.todayStart = instant("2026-12-13T15:00:00Z");
    EXPECT_DOUBLE_EQ(assemble(utcDay).today.avoidableUsd, 0.5) << "Tokyo's day";
}

// Between recomputes the lifetime moves with the turns read live: today as shown beyond what the
// bundle's today pass counted, all of today once the bundle is of another day. It never stands
// below today, not on a new user's first day either.
TEST_F(AssembleFeedTest, TheLifetimeMovesWithTheTurnsReadLive) {
    struct Case {
        const char* what;
        double lifetime;
        std::optional<double> todayStart;
        double passToday;
        int turnsRead;
        double shown;
    };
    const double today = instant("2026-12-14T00:00:00Z");
    const double yesterday = instant("2026-12-13T00:00:00Z");
    // With turns of $25, two read live make today $50. Against a pass of 25 the lifetime gains 25,
    // from 100 to 125; against a pass of 75 the difference is negative and adds nothing. A pass of
    // yesterday holds none of today, so all 50 is added: 150.
    for (const Case& c : {
             Case{"nothing read since the pass", 100.0, today, 25.0, 1, 100.0},
             Case{"a turn read since the pass", 100.0, today, 25.0, 2, 125.0},
             Case{"the pass counted more", 100.0, today, 75.0, 2, 100.0},
             Case{"a pass of yesterday", 100.0, yesterday, 30.0, 2, 150.0},
             Case{"a new user's first turns", 0.0, today, 0.0, 2, 50.0},
         }) {
        // The rows reuse the ids r0 and r1 in one transcript, so both the files and the engine's
        // memory of them have to go before the next row.
        std::filesystem::remove_all(root());
        engine = LiveEngine(PricingTable::defaultTable(), "UTC");
        for (int i = 0; i < c.turnsRead; ++i) {
            // Each turn needs its own id, since lines that share an id count as one turn.
            append("p/a.jsonl", {turn(fmt::format("r{}", i), "2026-12-14T08:00:00Z")});
        }
        engine.poll(root(), now, RealFileSystem::shared());
        Odometer::Bundle bundle;
        bundle.odometer.spentUsd = c.lifetime;
        bundle.lifetimeReceipt.totals.spent_usd = c.lifetime;
        bundle.todayStart = c.todayStart;
        bundle.todayWindowedReceipt.totals.spent_usd = c.passToday;
        const Feed feed = assemble(bundle);
        EXPECT_DOUBLE_EQ(feed.odometer.spentUsd, c.shown) << c.what;
        // Someone whose lifetime is smaller than today's spend would see a contradiction, so this
        // holds for each row besides the exact figure.
        EXPECT_GE(feed.odometer.spentUsd, feed.today.spentUsd) << c.what;
    }
}

// Figures that know their parts hold today's turns as their lifetime pass read them, which has no
// end: a turn written while the passes read is in the lifetime and not in the today pass, and in a
// bundle of yesterday too when it was written past midnight. The lifetime shown adds only what
// today shows beyond that, whatever the bundle's day.
TEST_F(AssembleFeedTest, TheLifetimeAddsOnlyWhatItsPartsDoNotHoldOfToday) {
    struct Case {
        const char* what;
        std::optional<double> todayStart;
        std::vector<const char*> stamps;  // of the turns of p/a.jsonl, $25 each, all read
        double passToday;
        double shown;
    };
    // Both lifetimes are $50 and already hold today's turns. In the first row, today shows 50
    // against a pass of 25, and adding the difference would give 75. In the second, the bundle is
    // of yesterday, and adding all of today's 25 would also give 75. The parts show that nothing
    // is missing, so 50 stays.
    for (const Case& c : {
             Case{"a turn written while the passes read",
                  instant("2026-12-14T00:00:00Z"),
                  {"2026-12-14T08:00:00Z", "2026-12-14T12:00:05Z"},
                  25.0,
                  50.0},
             Case{"a bundle of yesterday holding a turn of past midnight",
                  instant("2026-12-13T00:00:00Z"),
                  {"2026-12-13T23:00:00Z", "2026-12-14T00:00:05Z"},
                  25.0,
                  50.0},
         }) {
        std::filesystem::remove_all(root());
        engine = LiveEngine(PricingTable::defaultTable(), "UTC");
        // The part names the same transcript that the engine reads, and the loop gives both the
        // same stamps, so the two accounts of today can be matched.
        TranscriptPart part{root() + "/p/a.jsonl"};
        for (std::size_t k = 0; k < c.stamps.size(); ++k) {
            append("p/a.jsonl", {turn(fmt::format("r{}", k), c.stamps[k])});
            part.turns.push_back({k + 1, 25.0, instant(c.stamps[k])});
        }
        // One turn is stamped 12:00:05, after the fixture's `now`, so this test polls and
        // assembles at a later instant.
        const double tick = instant("2026-12-14T12:00:10Z");
        engine.poll(root(), tick, RealFileSystem::shared());
        Odometer::Bundle bundle;
        bundle.odometer.spentUsd = 25.0 * static_cast<double>(c.stamps.size());
        bundle.todayStart = c.todayStart;
        bundle.todayWindowedReceipt.totals.spent_usd = c.passToday;
        bundle.parts = std::make_shared<const FigureParts>(FigureParts{root(), {}, {part}});
        const Feed feed = assemble(bundle, std::nullopt, std::nullopt, tick);
        EXPECT_DOUBLE_EQ(feed.odometer.spentUsd, c.shown) << c.what;
    }
}

// While the figures keep parts as last read, today shows what the engine counted and what the
// kept transcripts it never read add (a restart that lost the engine's state while their folder
// was closed); one it read is counted once.
TEST_F(AssembleFeedTest, TodayAddsTheKeptTranscriptsTheEngineNeverRead) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    engine.poll(root(), now, RealFileSystem::shared());
    struct Case {
        const char* what;
        std::string kept;
        double today;
        std::int64_t turns;
    };
    // The engine counted $25 from p/a.jsonl. A kept transcript under another path adds its own 25
    // and one turn, giving 50 and 2; the same path adds nothing, as its turn is already in the
    // live count.
    for (const Case& c : {Case{"never read", root() + "/q/b.jsonl", 50.0, 2},
                          Case{"read by the engine", root() + "/p/a.jsonl", 25.0, 1}}) {
        Odometer::Bundle bundle = todayBundle(false);
        bundle.keptWatch = {{root() + "/q", FolderIdentity{1, 2}}};
        bundle.keptToday = {{c.kept, 25.0, 1}};
        const Feed feed = assemble(bundle);
        EXPECT_DOUBLE_EQ(feed.today.spentUsd, c.today) << c.what;
        EXPECT_EQ(feed.today.turns, c.turns) << c.what;
    }
}

// Two entries share a key to pin that the first one is taken: 1.5, neither 9.0 nor the sum of
// 10.5.
TEST_F(AssembleFeedTest, AbsentLocalFirstCategoryCountsAsZero) {
    Receipt receipt;
    ReceiptMacFirstCategory repeat;
    repeat.key = MacFirstCategoryKey::repeatPipelines;
    repeat.usd = 1.5;
    ReceiptMacFirstCategory second = repeat;
    second.usd = 9.0;
    receipt.mac_first.categories = {repeat, second};
    EXPECT_EQ(Daemon::macFirstCategoryUsd(receipt, MacFirstCategoryKey::repeatPipelines), 1.5);
    EXPECT_EQ(Daemon::macFirstCategoryUsd(receipt, MacFirstCategoryKey::mediaReads), 0.0);
    EXPECT_EQ(Daemon::macFirstCategoryUsd(receipt, MacFirstCategoryKey::downshift), 0.0);
}

// The steps build on each other by rewriting one config file. With billing day 3 and the 14th as
// today, the running month began on the 3rd of this month.
TEST_F(AssembleFeedTest, MonthOnlyWithABillingDay) {
    EXPECT_FALSE(assemble().windows.month) << "no config file";
    writeFileAtomically(file("data/Tolvin/config.json"), R"({"plan":"max"})");
    EXPECT_FALSE(assemble().windows.month) << "no billing day";
    writeFileAtomically(file("data/Tolvin/config.json"), R"({"billing_day":3})");
    const Feed feed = assemble();
    ASSERT_TRUE(feed.windows.month);
    EXPECT_EQ(feed.windows.month->anchor, "2026-12-03T00:00:00.000Z");
}

// The limit itself raises no alarm: 5 skipped of 100 seen is still quiet, and 6 is the first count
// above it. With no lines seen there is no share to judge.
TEST_F(AssembleFeedTest, ParserAlarmAboveFivePercentOfSkippedLines) {
    EXPECT_FALSE(assemble().parserAlarm) << "no line seen";
    PersistedState state;
    state.root = root();
    state.newLinesSeen = 100;
    state.newLinesSkipped = 5;
    engine.restore(state);
    EXPECT_FALSE(assemble().parserAlarm);
    state.newLinesSkipped = 6;
    engine.restore(state);
    EXPECT_EQ(assemble().parserAlarm, true);
}

TEST_F(AssembleFeedTest, PersistDiagnosticsOnlyAfterASaveInThisProcess) {
    EXPECT_FALSE(assemble().diagnostics.persist);
    engine.notePersisted(120);
    engine.notePersisted(80);
    // The three numbers are the count of saves, the size of the last one and the sum of both: 2,
    // 80 and 120 + 80 = 200.
    EXPECT_EQ(assemble().diagnostics.persist, (FeedDiagnosticsPersist{2, 80, 200}));
}

TEST_F(AssembleFeedTest, NoLedgerWithoutCloseoutStores) {
    EXPECT_FALSE(assemble().ledger) << "no closeout folder";
    std::filesystem::create_directories(options().closeoutStorePath);
    EXPECT_FALSE(assemble().ledger) << "an empty one";
}

TEST_F(AssembleFeedTest, CarriesTheOdometerTheRunCountAndTheInstant) {
    Odometer::Bundle bundle;
    bundle.odometer = FeedOdometer{10, 2, 1, "2026-01-01"};
    const Feed feed = assemble(bundle, std::nullopt, FeedMacAiSessions{4, "past 7 days"});
    // The engine has read no turns, so nothing is added to the lifetime and the bundle's odometer
    // comes through unchanged.
    EXPECT_EQ(feed.odometer, bundle.odometer);
    EXPECT_EQ(feed.now.macAiSessions, (FeedMacAiSessions{4, "past 7 days"}));
    EXPECT_EQ(feed.generatedAt, "2026-12-14T12:00:00.000Z");
    EXPECT_EQ(feed.schema, "tolvin.feed.v0");
    EXPECT_FALSE(assemble().now.macAiSessions);
}

// Samples are stamped in milliseconds, while `instant` gives seconds. The last two slots, the
// reset instants, stay empty, so such a sample never counts as past its reset.
PlanUsageHistory::Sample sampleAt(const std::string& when, double fh, double sd) {
    return {static_cast<std::int64_t>(instant(when)) * 1000, fh, sd, std::nullopt, std::nullopt};
}

TEST_F(AssembleFeedTest, TheNewerOfTheVendorsAndTolvinsOwnHistoryIsTheReading) {
    const DaemonOptions o = options();
    const auto write = [](const std::string& path, const std::vector<PlanUsageHistory::Sample>& s) {
        writeFileAtomically(path, PlanUsageHistory::encode(s));
    };
    // The three values written below differ, so the figure returned tells which file was read.
    const auto session = [&] { return assemble().windows.session.authoritativePct->value; };
    write(o.ownPlanUsageHistoryPath, {sampleAt("2026-12-14T11:58:00Z", 20, 2)});
    EXPECT_EQ(session(), 20) << "only Tolvin's own";
    write(o.planUsageHistoryPath, {sampleAt("2026-12-14T11:59:00Z", 10, 1)});
    EXPECT_EQ(session(), 10) << "the vendor's is newer";
    write(o.ownPlanUsageHistoryPath, {sampleAt("2026-12-14T11:59:30Z", 30, 3)});
    EXPECT_EQ(session(), 30) << "Tolvin's own is newer";
    // The week comes from the same sample as the session: 3 and not the vendor's 1.
    EXPECT_EQ(assemble().windows.week.authoritativePct->value, 3);
}

// A status-line run writes an older answer's reading again later; of the two histories, the one
// whose newest reading the service gave later is shown, with the instant it was last written. A
// reading stamped later than now (recorded while the clock ran ahead, since set back) gives way
// to one that is not.
TEST_F(AssembleFeedTest, TheHistoryWithTheLaterAnswerIsTheReading) {
    const DaemonOptions o = options();
    const auto ms = [](const char* when) {
        return static_cast<std::int64_t>(instant(when)) * 1000;
    };
    struct Case {
        const char* what;
        const char* vendorAt;
        const char* ownAt;
        const char* ownAnsweredAt;
        double session;
    };
    // The vendor's figure is 10 and Tolvin's own is 30. In the first row Tolvin's sample is
    // written later, at 11:59:30, but its answer dates from 11:58:00 and loses to 11:59:00. An
    // instant after 12:00 loses to one that is not, and when both are ahead the later answer wins:
    // 13:00:10 over 13:00:00.
    for (const Case& c : {
             Case{"the vendor's answer is later", "2026-12-14T11:59:00Z", "2026-12-14T11:59:30Z",
                  "2026-12-14T11:58:00Z", 10},
             Case{"Tolvin's own answered an hour ahead", "2026-12-14T11:59:59Z",
                  "2026-12-14T13:00:00Z", "2026-12-14T12:59:59Z", 10},
             Case{"the vendor's sampled an hour ahead", "2026-12-14T13:00:00Z",
                  "2026-12-14T11:59:30Z", "2026-12-14T11:59:10Z", 30},
             Case{"both ahead: the later", "2026-12-14T13:00:00Z", "2026-12-14T13:00:30Z",
                  "2026-12-14T13:00:10Z", 30},
             Case{"Tolvin's own answer is later", "2026-12-14T11:59:00Z", "2026-12-14T11:59:30Z",
                  "2026-12-14T11:59:10Z", 30},
         }) {
        writeFileAtomically(o.planUsageHistoryPath,
                            PlanUsageHistory::encode({sampleAt(c.vendorAt, 10, 1)}));
        PlanUsageHistory::Sample own = sampleAt(c.ownAt, 30, 3);
        // The instant of the answer is set apart from that of the sample, in milliseconds too; the
        // vendor's samples carry none and are ranked by their own stamp.
        own.answeredAt = ms(c.ownAnsweredAt);
        writeFileAtomically(o.ownPlanUsageHistoryPath, PlanUsageHistory::encode({own}));
        const Feed feed = assemble();
        ASSERT_TRUE(feed.windows.session.authoritativePct) << c.what;
        EXPECT_EQ(feed.windows.session.authoritativePct->value, c.session) << c.what;
    }
    // This reads the files left by the last row, so that row must stay last. The time shown is
    // that of the sample, 11:59:30, not that of the answer, 11:59:10.
    EXPECT_EQ(assemble().windows.session.authoritativePct->sampledAt, "2026-12-14T11:59:30.000Z");
}

TEST_F(AssembleFeedTest, TheWeeklyResetIsLearntFromTolvinsOwnHistoryWhereTheVendorHasNone) {
    const DaemonOptions o = options();
    std::vector<PlanUsageHistory::Sample> resets;
    // On three Thursdays in a row the weekly figure falls from 80 to 0 between 20:50 and 21:05,
    // which places the reset at about 9pm.
    for (const char* day : {"2026-11-19", "2026-11-26", "2026-12-03"}) {
        resets.push_back(sampleAt(std::string(day) + "T20:50:00Z", 10, 80));
        resets.push_back(sampleAt(std::string(day) + "T21:05:00Z", 1, 0));
    }
    writeFileAtomically(o.ownPlanUsageHistoryPath, PlanUsageHistory::encode(resets));
    EXPECT_EQ(assemble().windows.week.resetsNote, "resets thu ~9pm");
    writeFileAtomically(o.planUsageHistoryPath, R"({"samples":[]})");
    EXPECT_EQ(assemble().windows.week.resetsNote, "resets thu ~9pm") << "an empty vendor history";
    // A single sample has no fall to learn from. The note disappears although Tolvin's own history
    // still holds the three resets, so the two histories are not combined.
    writeFileAtomically(o.planUsageHistoryPath,
                        PlanUsageHistory::encode({sampleAt("2026-12-14T11:00:00Z", 1, 1)}));
    EXPECT_EQ(assemble().windows.week.resetsNote, std::nullopt) << "the vendor's history rules";
}

// A window whose reset has passed is over: its last figure (and its alert) is not shown until a
// new reading comes, neither from the history, nor from an older sample of the vendor's, nor
// from the reading kept beside them.
TEST_F(AssembleFeedTest, AWindowPastItsResetShowsNoReading) {
    const DaemonOptions o = options();
    // Reset instants are kept in whole seconds, unlike the sample stamps, which are multiplied by
    // 1000.
    const auto at = [](const char* when) { return static_cast<std::int64_t>(instant(when)); };
    // This reading and the vendor's sample below carry no reset instants of their own. They are
    // the fallbacks that could wrongly fill the gap when the newest reading has run out.
    writeFileAtomically(o.authorityStorePath, R"({"t":1797249000000,"fh":95,"sd":95})");
    writeFileAtomically(o.planUsageHistoryPath,
                        PlanUsageHistory::encode({sampleAt("2026-12-14T11:45:00Z", 40, 40)}));
    struct Case {
        const char* what;
        std::int64_t fhResetsAt;
        std::int64_t sdResetsAt;
        bool session;
        bool week;
    };
    // Each window is judged by its own reset, so the session can be over while the week goes on. A
    // reset at exactly `now` has passed; one second later it has not.
    for (const Case& c : {
             Case{"both ahead", at("2026-12-14T12:00:01Z"), at("2026-12-18T00:00:00Z"), true, true},
             Case{"five hours passed a moment ago", at("2026-12-14T11:59:42Z"),
                  at("2026-12-18T00:00:00Z"), false, true},
             Case{"five hours passed exactly now", at("2026-12-14T12:00:00Z"),
                  at("2026-12-18T00:00:00Z"), false, true},
             Case{"both passed", at("2026-12-14T11:58:42Z"), at("2026-12-14T11:59:00Z"), false,
                  false},
         }) {
        // Sampled at 11:50, this reading is newer than the vendor's of 11:45 and is the one
        // chosen. Its 95 and 96 are high enough to raise the alert, so an absent alert in a row
        // comes from the reset and not from a low figure.
        writeFileAtomically(o.ownPlanUsageHistoryPath,
                            PlanUsageHistory::encode({{static_cast<std::int64_t>(
                                                           instant("2026-12-14T11:50:00Z")) * 1000,
                                                       95, 96, c.fhResetsAt, c.sdResetsAt}}));
        const Feed feed = assemble();
        EXPECT_EQ(feed.windows.session.authoritativePct.has_value(), c.session) << c.what;
        EXPECT_EQ(feed.windows.session.nearLimit.has_value(), c.session) << c.what;
        EXPECT_EQ(feed.windows.week.authoritativePct.has_value(), c.week) << c.what;
        EXPECT_EQ(feed.windows.week.nearLimit.has_value(), c.week) << c.what;
    }
}

}  // namespace
}  // namespace tolvin::testing
