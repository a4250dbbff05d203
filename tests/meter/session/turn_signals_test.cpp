#include "meter/meter_test_support.h"

#include <cmath>

#include "meter/receipt/receipt.h"

namespace tolvin::testing {
namespace {

class TurnSignalsTest : public MeterFixture {};

AssistantLine turnAt(const std::string& id, int seconds, Usage usage, std::string model = "claude-opus-5") {
    AssistantLine l;
    l.requestId = id;
    l.timestamp = at(seconds);
    l.usage = usage;
    l.model = std::move(model);
    return l;
}

// The cache-expiry premium needs an earlier cache read in the same file, more than 50,000
// written tokens and an idle gap over 300 s (5-minute writes) or 3600 s (1-hour writes).
TEST_F(TurnSignalsTest, CacheExpiryCandidates) {
    struct Case {
        const char* name;
        int gap;
        Usage second;
        bool firstReadsCache;
        double expected;
    };
    const double fiveMinute = (6.25 - 0.5) * 50001 / 1e6;
    const Case cases[] = {
        {"5m gap qualifies", 301, {.cacheRead = 1, .cache5m = 50001}, true, fiveMinute},
        {"exactly 300 s", 300, {.cacheRead = 1, .cache5m = 50001}, true, 0},
        {"50,000 written", 301, {.cacheRead = 1, .cache5m = 50000}, true, 0},
        {"no earlier read", 301, {.cacheRead = 1, .cache5m = 50001}, false, 0},
        {"1h writes need 3601 s", 3600, {.cache1h = 60000}, true, 0},
        {"1h gap qualifies", 3601, {.cache1h = 60000}, true, (10 - 0.5) * 60000 / 1e6},
    };
    for (const Case& c : cases) {
        TempDir root;
        Usage first{.input = 10, .cacheRead = c.firstReadsCache ? 5 : 0};
        root.write("p/s.jsonl", jsonl({assistant(turnAt("A", 0, first)), assistant(turnAt("B", c.gap, c.second))}));
        MeterOptions o;
        o.root = root.str();
        Receipt r = MeterEngine::run(o);
        EXPECT_NEAR(r.waste.diagnostics_raw_usd.cache_expiry, c.expected, 1e-6) << c.name;
    }
}

TEST_F(TurnSignalsTest, TypedShareSeparatesPastes) {
    writeMain("p", "s", {userText(std::string(2000, 'a')), userText(std::string(2001, 'b')),
                         userText("<command-name>/clear</command-name>"),
                         userText("<system-reminder>x</system-reminder> hello"),
                         userBlocks({textBlock("<command-name>typed anyway")}),
                         assistant(turnAt("A", 0, {.input = 10}))});
    Receipt r = meter();
    ASSERT_TRUE(r.typed_share.has_value());
    EXPECT_EQ(r.typed_share->paste_count, 1);
    EXPECT_EQ(r.typed_share->floor_turns, 3);
    EXPECT_EQ(r.typed_share->ceiling_turns, 4);
    // Floor: (500 + 1 + 6) tokens at the opus input rate of 5 per million.
    EXPECT_NEAR(r.typed_share->floor_usd, (500 + 1 + 6) * 5 / 1e6, 1e-9);
    EXPECT_NEAR(r.typed_share->ceiling_usd, (500 + 500 + 1 + 6) * 5 / 1e6, 1e-9);
    EXPECT_EQ(r.typed_share->sessions_distinct, 1);
}

TEST_F(TurnSignalsTest, SwitchTaxOnlyInMainFiles) {
    AssistantLine first = turnAt("A", 0, {.input = 20000, .cacheRead = 80000});
    first.cwd = "/home/dev/proj";
    std::vector<Json> lines = {assistant(first),
                               assistant(turnAt("B", 10, {.input = 100000}, "claude-sonnet-4"))};
    writeMain("proj", "s1", lines);
    Receipt r = meter();
    ASSERT_TRUE(r.switch_tax.has_value());
    // 80% of the new context was cached before the switch: 80,000 tokens at 3 - 0.3.
    EXPECT_NEAR(r.switch_tax->floor_usd, 0.216, 1e-9);
    EXPECT_EQ(r.switch_tax->switch_count, 1);
    ASSERT_EQ(r.switch_tax->top_switches.size(), 1u);
    EXPECT_EQ(r.switch_tax->top_switches[0].text, "proj: switched claude-opus-5 to claude-sonnet-4");
    EXPECT_EQ(r.switch_tax->top_switches[0].session_id, "s1");

    TempDir other;
    other.write("p/s1/subagents/a.jsonl", jsonl(lines));
    MeterOptions o;
    o.root = other.str();
    EXPECT_EQ(MeterEngine::run(o).switch_tax->switch_count, 0);
}

TEST_F(TurnSignalsTest, CompactionsAreDeduplicatedByUuidAndPricedWarmOrCold) {
    Json boundary = compactBoundary("u0", "auto", 1000, 10, at(0));
    boundary["cwd"] = "/home/dev/proj";
    writeMain("folder", "sess-1234567890",
              {boundary,  // before any real model: unpriced
               assistant(turnAt("A", 0, {.input = 1})),
               compactBoundary("u1", "auto", 100000, 2000, at(300)),  // warm: 300 s is within
               compactBoundary("u1", "auto", 100000, 2000, at(300)),
               compactBoundary(std::nullopt, "manual", 100000, 2000, at(301)),
               compactBoundary(std::nullopt, "manual", 100000, 2000, at(301))});
    Receipt r = meter();
    ASSERT_TRUE(r.auto_compactions.has_value());
    const ReceiptAutoCompactions& c = *r.auto_compactions;
    EXPECT_EQ(c.event_count, 4);
    EXPECT_EQ(c.involuntary_count, 2);
    EXPECT_EQ(c.voluntary_count, 2);
    const double output = 25 * 2000 / 1e6;
    const double warm = output + 0.5 * 100000 / 1e6;
    const double cold = output + 5 * 100000 / 1e6;
    EXPECT_NEAR(c.primary_usd, warm + 2 * cold, 1e-6);
    EXPECT_NEAR(c.example_primary_usd, cold, 1e-6);
    ASSERT_EQ(c.top_events.size(), 4u);
    EXPECT_EQ(c.top_events.back().text, "proj session sess-123: pre 1000 post 10 (unpriced)");
    EXPECT_EQ(c.sessions_distinct, 1);
}

// A transcript that does not say what the context came down to: the line and the example say
// only what is known, never "post 0".
TEST_F(TurnSignalsTest, ACompactionWithoutItsSizeAfterTellsOnlyTheSizeBefore) {
    Json unsized = compactBoundary("u2", "auto", 142431, 0, at(100));
    unsized["compactMetadata"].erase("postTokens");
    unsized["cwd"] = "/home/dev/proj";
    writeMain("proj", "sess-1234567890",
              {assistant(turnAt("A", 0, {.input = 1})), unsized});
    Receipt r = meter();
    ASSERT_TRUE(r.auto_compactions.has_value());
    const ReceiptAutoCompactions& c = *r.auto_compactions;
    ASSERT_EQ(c.top_events.size(), 1u);
    EXPECT_EQ(c.top_events[0].text, "proj session sess-123: pre 142431");
    EXPECT_EQ(c.example_pre_tokens, 142431);
    EXPECT_EQ(c.example_post_tokens, std::nullopt);
    const json::Json encoded = toJson(r);
    EXPECT_FALSE(encoded["auto_compactions"].contains("example_post_tokens"));
    EXPECT_EQ(receiptFromJson(encoded).auto_compactions, r.auto_compactions);
}

// Tool output over 10,000 tokens charges its excess to the next turn; Read results of the same
// file read again charge the turn after each repeat.
TEST_F(TurnSignalsTest, OversizedResultsAndDuplicateReads) {
    auto useTurn = [](const std::string& id, int seconds, std::vector<Json> content) {
        AssistantLine l = turnAt(id, seconds, {.input = 10});
        l.content = std::move(content);
        return assistant(l);
    };
    writeMain("proj", "s",
              {useTurn("A", 0, {toolUse("r1", "Read", {{"file_path", "/x/a.txt"}})}),
               userBlocks({toolResult("r1", std::string(40004, 'x'))}),  // 10,001 tokens
               useTurn("B", 1, {toolUse("r2", "Read", {{"file_path", "/x/a.txt"}})}),
               userBlocks({toolResult("r2", std::string(400, 'x')), toolResult("r2", std::string(80000, 'y'))}),
               useTurn("C", 2, {}), useTurn("D", 3, {})});
    Receipt r = meter();
    // One dump of 10,001 tokens: 8,001 excess tokens at 5 per million, charged to turn B.
    EXPECT_NEAR(r.waste.diagnostics_raw_usd.oversized_dumps, 8001 * 5 / 1e6, 1e-9);
    // a.txt read twice, largest result 10,001 tokens, charged to turn C.
    EXPECT_NEAR(r.waste.diagnostics_raw_usd.duplicate_reads, 10001 * 5 / 1e6, 1e-9);
}

TEST_F(TurnSignalsTest, RepeatedShellTemplatesQualifyFromTheirSecondUse) {
    auto bash = [](const std::string& id, const std::string& command) {
        AssistantLine l;
        l.requestId = id;
        l.timestamp = at(0);
        l.usage.input = 1000;
        l.content = {toolUse("t" + id, "Bash", {{"command", command}})};
        return assistant(l);
    };
    writeMain("p", "s1", {bash("A", "sleep 30"), bash("B", "sleep 5"), bash("C", "ls")});
    writeMain("p", "s2", {bash("D", "sleep 7"), bash("E", "ls")});
    Receipt r = meter();
    const ReceiptMacFirstCategory& pipelines = r.mac_first.categories[1];
    // sleep <NUM> occurs 3 times: its 2nd and 3rd uses qualify; ls occurs twice: nothing.
    EXPECT_NEAR(r.waste.diagnostics_raw_usd.repeat_pipelines, 2 * 1000 * 5 / 1e6, 1e-9);
    ASSERT_EQ(pipelines.detail_lines.size(), 1u);
    EXPECT_TRUE(pipelines.detail_lines[0].text.starts_with("template "));
    EXPECT_TRUE(pipelines.detail_lines[0].text.ends_with(" (3x)"));
    EXPECT_EQ(pipelines.sessions_distinct, 2);
}

}  // namespace
}  // namespace tolvin::testing
