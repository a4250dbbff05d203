// The running engine while parts are kept over and over (another folder flapping in the root's
// place) while a chat grows: today, the avoidable amounts and the receipts move only by what was
// really spent, and come back with the root.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/loop/kept_parts_loop_fixture.h"
#include "meter/pass/meter_engine.h"
#include "meter/receipt/receipt_file.h"
#include "support/permission_bound.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

// The figures a feed shows that keep parts: today's spend, today's avoidable (the tray's figure),
// the lifetime and its avoidable.
struct FiguresShown {
    double today = 0;
    double todayAvoidable = 0;
    double lifetime = 0;
    double lifetimeAvoidable = 0;
};

std::string figuresText(const FiguresShown& s) {
    return fmt::format("today {:.6f} avoidable {:.6f}; lifetime {:.6f} avoidable {:.6f}", s.today,
                       s.todayAvoidable, s.lifetime, s.lifetimeAvoidable);
}

// What a receipt breaks of its own rules: a capped avoidable amount above its uncapped estimate,
// more chats than transcripts, a breakdown that does not add up to the totals.
std::vector<std::string> brokenRules(const Receipt& r) {
    std::vector<std::string> broken;
    const ReceiptWasteDiagnostics& raw = r.waste.diagnostics_raw_usd;
    const auto atMost = [&](const char* what, double capped, double uncapped) {
        if (capped > uncapped + 1e-6) {
            broken.push_back(
                fmt::format("{} {:.6f} above uncapped {:.6f}", what, capped, uncapped));
        }
    };
    for (const auto& c : r.mac_first.categories) {
        if (c.key == MacFirstCategoryKey::repeatPipelines)
            atMost("repeat pipelines", c.usd, raw.repeat_pipelines);
        if (c.key == MacFirstCategoryKey::mediaReads) atMost("media reads", c.usd, raw.media_reads);
        if (c.key == MacFirstCategoryKey::downshift) atMost("downshift", c.usd, raw.downshift);
    }
    if (r.flags.distinct_files < r.totals.sessions) {
        broken.push_back(
            fmt::format("{} files for {} chats", r.flags.distinct_files, r.totals.sessions));
    }
    double byModel = 0, byDay = 0;
    for (const auto& row : r.by_model) byModel += row.spent_usd;
    for (const auto& row : r.by_day) byDay += row.spent_usd;
    if (std::abs(byModel - r.totals.spent_usd) > 1e-4) broken.push_back("models off the totals");
    if (std::abs(byDay - r.totals.spent_usd) > 1e-4) broken.push_back("days off the totals");
    return broken;
}

class KeptPartsFlapTest : public KeptPartsLoopTest {
  protected:
    // A turn whose context is past 100k when `wasteful`, and a shell use of a pipeline every
    // chat runs (its repeats are avoidable).
    static Json turnOf(const std::string& requestId, const std::string& timestamp, bool wasteful) {
        AssistantLine line;
        line.requestId = requestId;
        line.timestamp = timestamp;
        line.usage = {.input = 1000,
                      .output = 20000,
                      .cacheRead = wasteful ? 150000 : 5000,
                      .cache5m = 30000};
        line.content = {toolUse("tu-" + requestId, "Bash", {{"command", "ls /w | wc -l"}})};
        return assistant(line);
    }

    std::optional<FiguresShown> shown() const {
        const std::optional<Feed> feed = readFeed();
        if (!feed) return std::nullopt;
        return FiguresShown{feed->today.spentUsd, feed->today.avoidableUsd, feed->odometer.spentUsd,
                            feed->odometer.stampUsd};
    }

    // What passes over the whole history read now, as a feed shows it.
    FiguresShown readWhole() const {
        MeterOptions meter;
        meter.root = root();
        const Receipt lifetime = MeterEngine::run(meter);
        meter.sinceInstant = "2026-12-14T00:00:00Z";
        const Receipt today = MeterEngine::run(meter);
        return {today.totals.spent_usd, today.waste.total_usd + today.mac_first.total_usd,
                lifetime.totals.spent_usd, lifetime.waste.total_usd + lifetime.mac_first.total_usd};
    }

    // Two chats that waste and repeat a pipeline, of yesterday and today.
    void wastefulChats() const {
        append("p/a.jsonl", {turnOf("a1", "2026-12-13T10:00:00Z", false),
                             turnOf("a2", "2026-12-13T10:30:00Z", true),
                             turnOf("a3", "2026-12-14T09:00:00Z", true)});
        append("q/b.jsonl", {turnOf("b1", "2026-12-14T10:00:00Z", false),
                             turnOf("b2", "2026-12-14T10:40:00Z", true)});
    }
};

// Where a feed's figure fell below the one before it or stood above the history read whole.
void noteOutOfBounds(std::vector<std::string>& out, int pause, const char* what, double before,
                     double now, double reference) {
    if (now < before - 1e-6) {
        out.push_back(fmt::format("pause {}: {} fell {:.6f} -> {:.6f}", pause, what, before, now));
    }
    if (now > reference + 1e-6) {
        out.push_back(fmt::format("pause {}: {} {:.6f} above {:.6f}", pause, what, now, reference));
    }
}

// Another folder in the place of what was read (an empty disk or an empty folder mounted over the
// root, a project folder closed) and taken away several times within a minute, and once for
// longer, while the chats grow through the descriptors they hold open, as Claude Code writes: no
// figure the feed shows falls, none stands above what the history read whole holds, and every
// receipt written meanwhile keeps its own rules. Once all is back every figure is the history's.
struct Flap {
    const char* what;
    // Puts the other folder in place; false where this cannot be done here.
    std::function<bool(const std::string& root, const std::string& empty)> away;
    std::function<void(const std::string& root)> back;
    bool closes;  // runs bound by file permissions
};

class KeptPartsFlap : public KeptPartsFlapTest, public ::testing::WithParamInterface<Flap> {
  protected:
    // What fell, stood above the history read whole or broke a receipt's rules, one to a line,
    // then the last feed and the history read whole; "not possible here" when the folder could
    // not be put in place.
    std::string flapWhileGrowing(const Flap& way) {
        const std::string empty = file("empty");
        fs::create_directories(empty);
        std::ofstream growsB(root() + "/q/b.jsonl", std::ios::binary | std::ios::app);
        std::ofstream growsA(root() + "/p/a.jsonl", std::ios::binary | std::ios::app);
        const std::vector<int> flips = {5, 7, 9, 10, 14, 20, 24, 25, 31, 32, 33, 45, 60, 100};
        bool isAway = false, refused = false;
        int turns = 0;
        std::vector<std::optional<FiguresShown>> feeds;
        std::string receiptText;
        std::vector<Receipt> receipts;  // each written meanwhile
        const auto grow = [&](std::ofstream& chat, int i) {
            chat << jsonl({turnOf(fmt::format("g{}", ++turns),
                                  iso8601::formatWithFraction(start + 2.0 * i - 1), i % 8 == 0)});
            chat.flush();
        };
        run(start, 120, [&](int i) {
            feeds.push_back(shown());
            if (const auto text = readWholeFile(loopOptions().receiptPath);
                text && *text != receiptText) {
                receiptText = *text;
                if (auto receipt = ReceiptFile::kept(loopOptions().receiptPath)) {
                    receipts.push_back(std::move(*receipt));
                }
            }
            if (i % 4 == 0 && i <= 48) grow(growsB, i);
            if (i == 64 || i == 80) grow(growsA, i);
            if (std::find(flips.begin(), flips.end(), i) == flips.end() || refused) return;
            if (isAway) {
                way.back(root());
            } else if (!way.away(root(), empty)) {
                refused = true;
                return;
            }
            isAway = !isAway;
        });
        if (isAway) way.back(root());
        if (refused) return "not possible here";
        const FiguresShown whole = readWhole();
        std::vector<std::string> out;
        if (!(whole.todayAvoidable > 0)) out.push_back("today wastes nothing");
        std::optional<FiguresShown> last;
        for (std::size_t k = 0; k < feeds.size(); ++k) {
            if (!feeds[k]) continue;
            if (last) {
                const int pause = static_cast<int>(k) + 1;
                noteOutOfBounds(out, pause, "today", last->today, feeds[k]->today, whole.today);
                noteOutOfBounds(out, pause, "today's avoidable", last->todayAvoidable,
                                feeds[k]->todayAvoidable, whole.todayAvoidable);
                noteOutOfBounds(out, pause, "lifetime", last->lifetime, feeds[k]->lifetime,
                                whole.lifetime);
                noteOutOfBounds(out, pause, "lifetime avoidable", last->lifetimeAvoidable,
                                feeds[k]->lifetimeAvoidable, whole.lifetimeAvoidable);
            }
            last = feeds[k];
        }
        for (const Receipt& receipt : receipts) {
            for (const std::string& rule : brokenRules(receipt)) {
                out.push_back(
                    fmt::format("receipt of ${:.6f}: {}", receipt.totals.spent_usd, rule));
            }
        }
        if (receipts.size() < 2) out.push_back("no receipt written meanwhile");
        out.push_back("back: " + (last ? figuresText(*last) : std::string("no feed")));
        out.push_back("whole: " + figuresText(whole));
        return fmt::format("{}", fmt::join(out, "\n"));
    }
};

TEST_P(KeptPartsFlap, MovesNoFigureButBySpend) {
    const Flap& way = GetParam();
    wastefulChats();
    const std::string seen = way.closes
                                 ? runBoundByPermissions([&] { return flapWhileGrowing(way); })
                                 : flapWhileGrowing(way);
    if (way.closes) takeBack(root() + "/q");
    if (seen == "not possible here") GTEST_SKIP() << way.what << ": not possible here";
    const std::string whole = seen.substr(seen.rfind("whole: ") + 7);
    EXPECT_EQ(seen, "back: " + whole + "\nwhole: " + whole);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, KeptPartsFlap,
    ::testing::Values(Flap{"AnEmptyDisk",
                           [](const std::string& root, const std::string&) {
                               return mountOver(root, "none", "tmpfs");
                           },
                           [](const std::string& root) { unmount(root, ""); }, false},
                      Flap{"AnEmptyFolderBound",
                           [](const std::string& root, const std::string& empty) {
                               return mountOver(root, empty, nullptr);
                           },
                           [](const std::string& root) { unmount(root, ""); }, false},
                      Flap{"AProjectFolderClosed",
                           [](const std::string& root, const std::string&) {
                               giveToAnotherAccount(root + "/q", fs::perms(0700));
                               return true;
                           },
                           [](const std::string& root) { takeBack(root + "/q"); }, true}),
    [](const ::testing::TestParamInfo<Flap>& info) { return info.param.what; });

// Chats that left the figures as gone for sure (their folder moved away) and come back: today
// comes back with the lifetime within a few ticks, though the engine counted their turns before
// and does not count them again.
TEST_F(KeptPartsFlapTest, TodayComesBackWithTheLifetime) {
    wastefulChats();
    const std::string away = file("q-away");
    std::vector<std::optional<FiguresShown>> feeds;
    constexpr int kBack = 20;
    run(start, 40, [&](int i) {
        feeds.push_back(shown());
        if (i == 3) fs::rename(root() + "/q", away);
        if (i == kBack) fs::rename(away, root() + "/q");
    });
    const FiguresShown whole = readWhole();
    ASSERT_TRUE(feeds.at(2) && feeds.at(kBack - 1) && feeds.at(kBack + 3));
    EXPECT_EQ(figuresText(*feeds.at(2)), figuresText(whole)) << "read";
    EXPECT_NE(feeds.at(kBack - 1)->today, whole.today) << "gone";
    EXPECT_EQ(figuresText(*feeds.at(kBack + 3)), figuresText(whole))
        << "a few ticks after it is back";
}

// A project folder read and then closed, while the engine runs with nothing growing and again
// while a chat grows: the figures keep its part, and the feed and the log say so from the first
// tick that meets it closed, never that the figures leave it out.
TEST_F(KeptPartsFlapTest, AFolderReadThenClosedIsSaidAsLastRead) {
    for (const bool chatGrows : {false, true}) {
        startAfresh();
        wastefulChats();
        const std::string closed = root() + "/q";
        const std::string seen = runBoundByPermissions([&] {
            std::vector<std::string> lines;
            const std::vector<Seen> ran = run(start, 30, [&](int i) {
                if (i == 3) giveToAnotherAccount(closed, fs::perms(0700));
                if (i == 4 && chatGrows)
                    append("p/a.jsonl", {turnOf("a9", "2026-12-14T12:00:07Z", true)});
                if (i >= 4) {
                    const std::optional<Feed> feed = readFeed();
                    const std::string line =
                        feed && feed->unreadable
                            ? feed->unreadable->line(root(), kFiguresLeaveThemOut) +
                                  (feed->unreadable->asLastRead ? " [as_last_read]" : "")
                            : "nothing said";
                    if (lines.empty() || lines.back() != line) lines.push_back(line);
                }
            });
            return fmt::format("{}\n{}", fmt::join(lines, "\n"),
                               told.find(kFiguresLeaveThemOut) == std::string::npos ? "" : told);
        });
        takeBack(closed);
        std::string expected = "could not read 1 folder under " + root() +
                               " (q); the figures are as last read [as_last_read]\n";
        EXPECT_EQ(seen, expected) << (chatGrows ? "a chat grows" : "nothing grows");
    }
}

}  // namespace
}  // namespace tolvin::testing
