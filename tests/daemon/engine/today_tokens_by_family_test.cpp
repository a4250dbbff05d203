/*
 * Checks that today's tokens by family come out the same by two routes: a live engine polling a
 * transcript tree from nothing, and a counter fed with the assistant lines of a metering run. Each
 * case is written to a temporary tree, counted by the engine and compared with a hand-made figure,
 * then counted by the second route and compared with the engine. The counter must know the
 * discovery order before it gets any file, because an id met in two transcripts belongs to the one
 * read first.
 */
#include "daemon/engine/today_tokens_by_family.h"

#include <gtest/gtest.h>

#include "base/time/iso8601.h"
#include "daemon/engine/live_engine.h"
#include "daemon/time/local_day.h"
#include "daemon/transcripts/session_discovery.h"
#include "engine_fixture.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {
namespace {

using TokenMap = std::map<std::string, std::int64_t>;

// Counting happens at noon UTC, and the two instants below lie two seconds before and one second
// after the midnight that opens that day.
constexpr const char* kCountedAt = "2026-08-05T12:00:00Z";
constexpr const char* kYesterday = "2026-08-04T23:59:58Z";
constexpr const char* kJustAfterMidnight = "2026-08-05T00:00:01Z";

struct File {
    std::string path;  // below the projects root
    std::vector<Json> lines;
};

struct Case {
    const char* name;
    std::vector<File> files;
    TokenMap expected;
};

// What a live engine that reads the whole tree afresh counts.
TokenMap freshEngineCount(const std::string& root, double now) {
    LiveEngine engine(PricingTable::defaultTable(), "UTC");
    engine.poll(root, now, RealFileSystem::shared());
    return engine.state().todayTokensByFamily;
}

// The order of discovery is gathered first and given to the counter, so the result does not hang
// on the order in which the metering run hands over its files.
TokenMap countFromMeteringPass(const std::string& root, double now) {
    std::vector<std::string> readingOrder;
    for (const DaemonFile& file : SessionDiscovery::discoverFiles(root, RealFileSystem::shared())) {
        readingOrder.push_back(file.path);
    }
    // The day runs from local midnight, in the same zone as the engine of the other route, and
    // `now` is passed along as well.
    TodayTokensByFamily today(readingOrder, LocalDay::localMidnightInstant(now, "UTC"), now);
    MeterOptions options;
    options.root = root;
    MeterEngine::run(options, {},
                     [&](const std::string& path,
                         const std::vector<MeterEngine::AssistantLineFacts>& lines) {
                         today.addFile(path, lines);
                     });
    return today.count();
}

// Today's tokens by family, counted from the lines the lifetime pass reads, are the ones a fresh
// engine counts: streamed turns, turns across midnight, a request id met in two transcripts
// (whichever the engine reads first keeps it), lines without an id or an instant, and families
// with nothing today.
TEST(TodayTokensByFamilyTest, CountsWhatAFreshEngineCounts) {
    const Usage small{7, 0, 0, 0, 0};
    const Usage zero{0, 0, 0, 0, 0};
    // A turn belongs to the instant it was first priced and to its latest usage. Priced yesterday,
    // it adds nothing even if it grows after midnight; a zero stub from yesterday does not count
    // as priced, so 40 + 2 = 42 falls today. In the two-project case a/b.jsonl is read before
    // b/a.jsonl, so haiku keeps the id with 9. In the last case the two lines without an id count
    // 7 each and r1 ends at 15, making 29; the 1000 without an instant is left out.
    const Case cases[] = {
        {"streamed turn and a second family",
         {{"p/s.jsonl",
           {turn("r1", "2026-08-04T23:00:00Z", {100, 0, 0, 0, 0}),
            turn("r2", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0}),
            turn("r2", "2026-08-05T10:00:01Z", {100, 30, 0, 0, 0}),
            turn("r3", "2026-08-05T10:00:00Z", small, "claude-sonnet-5")}}},
         {{"opus", 130}, {"sonnet", 7}}},
        {"turn priced before midnight and streamed after it",
         {{"p/s.jsonl",
           {turn("r1", kYesterday, {100, 10, 0, 0, 0}),
            turn("r1", kJustAfterMidnight, {100, 50, 20, 0, 0}),
            turn("r2", "2026-08-05T01:00:00Z", small, "claude-haiku-5")}}},
         {{"haiku", 7}}},
        {"stub before midnight, priced after it",
         {{"p/s.jsonl",
           {turn("r1", kYesterday, zero), turn("r1", kJustAfterMidnight, {40, 2, 0, 0, 0})}}},
         {{"opus", 42}}},
        {"turn today streamed past now",
         {{"p/s.jsonl",
           {turn("r1", "2026-08-05T11:59:59Z", {10, 1, 0, 0, 0}),
            turn("r1", "2026-08-05T12:00:01Z", {10, 9, 0, 0, 0})}}},
         {{"opus", 19}}},
        {"one id in a chat and its sub-agent, the first read yesterday",
         {{"p/s.jsonl", {turn("r1", kYesterday, small)}},
          {"p/s/subagents/a.jsonl", {turn("r1", "2026-08-05T09:00:00Z", {500, 0, 0, 0, 0})}}},
         {}},
        {"one id in two projects, read project by project",
         {{"b/a.jsonl", {turn("r1", "2026-08-05T09:00:00Z", small, "claude-sonnet-5")}},
          {"a/b.jsonl", {turn("r1", "2026-08-05T09:00:00Z", {9, 0, 0, 0, 0}, "claude-haiku-5")}}},
         {{"haiku", 9}}},
        {"lines without an id, without an instant, of no family, at nothing",
         {{"p/s.jsonl",
           {turn(std::nullopt, "2026-08-05T09:00:00Z", small),
            turn(std::nullopt, "2026-08-05T09:00:01Z", small),
            turn("r1", "2026-08-05T09:00:02Z", {10, 0, 0, 0, 0}),
            turn("r1", "not a time", {1000, 0, 0, 0, 0}),
            turn("r1", "2026-08-05T09:00:03Z", {15, 0, 0, 0, 0}),
            turn("r2", "2026-08-05T09:00:04Z", small, "gpt-9"),
            turn("r3", "2026-08-05T09:00:05Z", zero, "claude-fable-1")}}},
         {{"fable", 0}, {"opus", 29}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir.str() + "/projects";
        for (const File& file : c.files) dir.write("projects/" + file.path, jsonl(file.lines));
        const double now = *iso8601::parse(kCountedAt);
        const TokenMap fresh = freshEngineCount(root, now);
        // The engine is held to the written figure first; comparing the two routes alone would
        // pass if both were wrong in the same way.
        EXPECT_EQ(fresh, c.expected);
        EXPECT_EQ(countFromMeteringPass(root, now), fresh);
    }
}

}  // namespace
}  // namespace tolvin::testing
