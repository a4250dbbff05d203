#include "meter/lines/day_text.h"
#include "meter/meter_test_support.h"

namespace tolvin::testing {
namespace {

AssistantLine line(std::optional<std::string> requestId, std::int64_t output,
                   std::string model = "claude-opus-5") {
    AssistantLine l;
    l.requestId = std::move(requestId);
    l.model = std::move(model);
    l.usage.input = 10;
    l.usage.output = output;
    l.timestamp = at(0);
    return l;
}

class TurnGroupingTest : public MeterFixture {};

TEST_F(TurnGroupingTest, StreamedLinesOfOneRequestArePricedOnceAtTheLastLine) {
    writeMain("p", "s1", {assistant(line("A", 100)), userText("meanwhile"), assistant(line("A", 300))});
    Receipt r = meter();
    EXPECT_EQ(r.totals.turns, 1);
    EXPECT_EQ(r.totals.tokens.output, 300);
    EXPECT_EQ(r.totals.tokens.input, 10);
    EXPECT_DOUBLE_EQ(r.totals.spent_usd, 0.00755);  // (10 x 5 + 300 x 25) / 1e6
    ASSERT_EQ(r.by_model.size(), 1u);
    EXPECT_EQ(r.by_model[0].turns, 1);
}

TEST_F(TurnGroupingTest, RequestSeenEarlierInThePassIsNeverPricedAgain) {
    writeMain("p", "s1", {assistant(line("A", 100)), assistant(line("B", 200)), assistant(line("A", 50))});
    // A resumed chat copies earlier lines into a new transcript; a sub-agent may repeat too.
    writeMain("p", "s2", {assistant(line("B", 999)), assistant(line("C", 1))});
    writeSubagent("p", "s2", "agent-1", {assistant(line("A", 999))});
    Receipt r = meter();
    EXPECT_EQ(r.totals.turns, 3);
    EXPECT_EQ(r.totals.tokens.output, 301);
    EXPECT_EQ(r.flags.duplicate_request_id_lines_skipped, 3);
    EXPECT_EQ(r.flags.distinct_request_ids, 3);
}

TEST_F(TurnGroupingTest, LinesWithoutRequestIdAreTurnsOfTheirOwn) {
    writeMain("p", "s1", {assistant(line("A", 1)), assistant(line(std::nullopt, 2)),
                          assistant(line("", 4)), assistant(line("A", 8))});
    Receipt r = meter();
    // The open turn A is closed by the first line without an id; A met again is a repeat.
    EXPECT_EQ(r.totals.turns, 3);
    EXPECT_EQ(r.flags.lines_without_request_id, 2);
    EXPECT_EQ(r.flags.duplicate_request_id_lines_skipped, 1);
    EXPECT_EQ(r.totals.tokens.output, 7);
}

TEST_F(TurnGroupingTest, LineOutsideThePeriodDoesNotCloseTheOpenTurn) {
    AssistantLine outside = line("B", 5000);
    outside.timestamp = "2026-08-09T00:00:00.000Z";
    writeMain("p", "s1", {assistant(line("A", 100)), assistant(outside), assistant(line("A", 300))});
    MeterOptions o = options();
    o.until = "2026-08-06";
    Receipt r = MeterEngine::run(o);
    EXPECT_EQ(r.totals.turns, 1);
    EXPECT_EQ(r.totals.tokens.output, 300);
    EXPECT_EQ(r.period.to, "2026-08-06");
}

TEST_F(TurnGroupingTest, SyntheticAndUnknownModels) {
    writeMain("p", "s1", {assistant(line("A", 100, "<synthetic>")), assistant(line("B", 100, "gpt-9")),
                          assistant(line("C", 100, "claude-haiku-4-5"))});
    Receipt r = meter();
    EXPECT_EQ(r.totals.turns, 3);
    ASSERT_EQ(r.by_model.size(), 3u);
    // gpt-9 is priced at the opus fall-back row and listed.
    EXPECT_EQ(r.flags.unknown_models, std::vector<std::string>{"gpt-9"});
    EXPECT_EQ(r.by_model[0].model, "gpt-9");
    EXPECT_EQ(r.by_model[2].model, "<synthetic>");
    EXPECT_EQ(r.by_model[2].turns, 1);
    EXPECT_EQ(r.by_model[2].spent_usd, 0);
}

TEST_F(TurnGroupingTest, ShortTimestampWidensThePeriodWithoutADay) {
    AssistantLine shortStamp = line("A", 1);
    shortStamp.timestamp = "2026";
    AssistantLine noStamp = line("B", 1);
    noStamp.timestamp = "";
    writeMain("p", "s1", {assistant(shortStamp), assistant(noStamp)});
    Receipt r = meter();
    EXPECT_EQ(r.totals.turns, 2);
    EXPECT_TRUE(r.by_day.empty());
    EXPECT_EQ(r.period.from, "2026");
    EXPECT_EQ(r.period.to, "2026");
}

// A turn's day is the first 10 user-perceived characters of its timestamp, so a carriage return
// and line feed count once wherever they stand.
TEST(TurnDayTest, IsTheFirstTenCharactersOfTheTimestamp) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2026-08-05T10:00:00Z", "2026-08-05"},
        {"2026-08-05", "2026-08-05"},
        {"2026-08-0", std::nullopt},
        {"2026-08-05\xCC\x81T10:00:00Z", "2026-08-05\xCC\x81"},  // combining acute accent
        {"2026-08-0\r\nT10:00:00Z", "2026-08-0\r\n"},
        {"202\r\n6-08-05T10:00:00Z", "202\r\n6-08-0"},
        {"202\r\n6-08-", std::nullopt},
    };
    for (const auto& [timestamp, expected] : cases) {
        const std::optional<std::string_view> day = dayOf(timestamp);
        EXPECT_EQ(day ? std::optional<std::string>(*day) : std::nullopt, expected) << timestamp;
    }
}

// A sub-agent file is a dispatch unit: judged by its first turn's input price and its share of
// mechanical turns (a tool use with under 200 characters of text).
TEST_F(TurnGroupingTest, DispatchUnitDownshift) {
    struct Case {
        int mechanical;
        std::string firstModel;
        std::int64_t units;
    };
    const Case cases[] = {{7, "claude-opus-5", 1}, {6, "claude-opus-5", 0}, {7, "claude-haiku-4-5", 0}};
    int n = 0;
    for (const Case& c : cases) {
        TempDir root;
        std::vector<Json> lines;
        for (int i = 0; i < 10; ++i) {
            AssistantLine l = line("R" + std::to_string(n) + "-" + std::to_string(i), 100,
                                   i == 0 ? c.firstModel : "claude-opus-5");
            if (i < c.mechanical) {
                l.content = {textBlock(std::string(199, 'x')), toolUse("t" + std::to_string(i), "Grep", {})};
            } else {
                l.content = {textBlock(std::string(200, 'x')), toolUse("t" + std::to_string(i), "Grep", {})};
            }
            lines.push_back(assistant(l));
        }
        root.write("p/main/subagents/agent.jsonl", jsonl(lines));
        MeterOptions o;
        o.root = root.str();
        Receipt r = MeterEngine::run(o);
        EXPECT_EQ(r.waste.diagnostics_raw_usd.dispatch_downshift_units, c.units)
            << c.mechanical << " " << c.firstModel;
        EXPECT_EQ(r.flags.subagent_files, 1);
        EXPECT_EQ(r.flags.subagent_turns, 10);
        ++n;
    }
}

}  // namespace
}  // namespace tolvin::testing
