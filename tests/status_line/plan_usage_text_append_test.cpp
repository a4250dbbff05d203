#include "status_line/plan_usage_text_append.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plan_usage/plan_usage_history.h"
#include "status_line/plan_usage_tail.h"

namespace tolvin {
namespace text_append_test {
namespace {

using PlanUsageHistory::Sample;
using PlanUsageTail::Tail;

constexpr std::int64_t kNow = 1'797'280'000'000;  // ms
constexpr PlanUsageTextAppend::Bounds kBounds{10'000, 4};

Sample at(std::int64_t t, double fh) {
    return {t, fh, 17, kNow / 1000 + 3600, kNow / 1000 + 86400};
}

Tail tailOf(const std::vector<Sample>& samples, const std::string& text) {
    FileVersion version;
    version.size = static_cast<std::int64_t>(text.size());
    return PlanUsageTail::describe(samples, text, version);
}

struct AppendCase {
    std::string name;
    std::vector<Sample> stored;
    Sample added;
    std::optional<std::vector<Sample>> expected;  // nothing: the history must be decoded whole
};

// Each case's text and tail must be exactly what encoding and describing the expected samples
// give, so that a history kept by appending never differs from one rewritten whole.
TEST(PlanUsageTextAppendTest, AddsASampleAsTheRecorderWouldOrRefuses) {
    const Sample a = at(kNow, 10);
    const Sample b = at(kNow + 1000, 20);
    const Sample c = at(kNow + 2000, 20);
    const std::vector<AppendCase> cases{
        {"a new reading is appended", {a}, b, std::vector{a, b}},
        {"an equal reading after two equal ones moves the last",
         {a, b, c},
         at(kNow + 3000, 20),
         std::vector{a, b, at(kNow + 3000, 20)}},
        {"an equal reading after one is appended", {a, b}, c, std::vector{a, b, c}},
        {"samples past the retention are dropped from the front",
         {a, b},
         at(kNow + 10'500, 30),
         std::vector{b, at(kNow + 10'500, 30)}},
        {"samples past the count bound are dropped from the front",
         {a, at(kNow + 1, 11), at(kNow + 2, 12), at(kNow + 3, 13)},
         at(kNow + 4, 14),
         std::vector{at(kNow + 1, 11), at(kNow + 2, 12), at(kNow + 3, 13), at(kNow + 4, 14)}},
        {"samples out of order are appended when nothing is dropped",
         {b, a},
         at(kNow + 500, 30),
         std::vector{b, a, at(kNow + 500, 30)}},
        {"samples out of order are not dropped from the text", {b, a}, at(kNow + 11'500, 30), {}},
        {"a sample older than the last makes the history out of order",
         {a, b, at(kNow + 5000, 1), at(kNow + 6000, 2)},
         at(kNow + 5500, 3),
         {}},
        {"a drop that reaches the last sample is left to the whole read",
         {a, b},
         at(kNow + 20'000, 30),
         {}},
    };
    for (const AppendCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string text = PlanUsageHistory::encode(test.stored);
        const auto appended =
            PlanUsageTextAppend::append(text, tailOf(test.stored, text), test.added, kBounds);
        ASSERT_EQ(appended.has_value(), test.expected.has_value());
        if (!appended) continue;
        const std::string expectedText = PlanUsageHistory::encode(*test.expected);
        EXPECT_EQ(appended->text, expectedText);
        Tail expectedTail = tailOf(*test.expected, expectedText);
        expectedTail.history.size = static_cast<std::int64_t>(text.size());
        EXPECT_EQ(appended->tail, expectedTail);
    }
}

TEST(PlanUsageTextAppendTest, TextThatIsNotAsTheTailSaysIsRefused) {
    const std::vector<Sample> stored{at(kNow, 10), at(kNow + 1000, 20)};
    const std::string text = PlanUsageHistory::encode(stored);
    const Tail tail = tailOf(stored, text);
    Tail otherLast = tail;
    otherLast.last.back().fh = 21;
    Tail otherPlace = tail;
    otherPlace.lastAt -= 1;
    Tail otherCount = tail;
    otherCount.count = 1;
    // Figures that only a walk over the whole text can check.
    Tail lyingCount = tail;
    lyingCount.count += 7998;
    Tail lyingOldest = tail;
    lyingOldest.oldest += 1;
    Tail lyingNewest = tail;
    lyingNewest.newest = at(kNow + 5000, 20);
    Tail lyingOrder = tail;
    lyingOrder.ordered = false;
    Tail lyingBeforeLast = tail;
    lyingBeforeLast.last.front().fh = 11;
    std::string pretty = text;
    pretty.insert(pretty.size() - 2, " ");
    Tail prettyTail = tail;
    prettyTail.history.size += 1;
    const std::vector<std::pair<std::string, Tail>> wrong{
        {text, otherLast},    {text, otherPlace},
        {text, otherCount},   {text, lyingCount},
        {text, lyingOldest},  {text, lyingNewest},
        {text, lyingOrder},   {text, lyingBeforeLast},
        {pretty, prettyTail}, {text.substr(0, text.size() - 1), tail}};
    for (const auto& [damaged, damagedTail] : wrong) {
        SCOPED_TRACE(damaged);
        EXPECT_FALSE(
            PlanUsageTextAppend::append(damaged, damagedTail, at(kNow + 2000, 30), kBounds));
    }
}

TEST(PlanUsageTailTest, ATailReadsBackAndDamageIsRefused) {
    const std::vector<Sample> stored{at(kNow, 10), Sample{kNow + 1000, 20.5, 3, {}, 42}};
    const std::string text = PlanUsageHistory::encode(stored);
    Tail tail = tailOf(stored, text);
    tail.history = {1u << 31, 77, 5, 6, 7, 8, 9};
    const std::string encoded = PlanUsageTail::encode(tail);
    EXPECT_EQ(PlanUsageTail::decode(encoded), tail);
    for (const std::string& damaged :
         {encoded.substr(0, encoded.size() / 2), std::string("{}"), std::string("[]"),
          encoded.substr(0, encoded.find("\"last\"")) + "\"last\":[],\"last_at\":1,\"newest\":" +
              "[1,1,1,null,null],\"oldest\":1,\"ordered\":true}"}) {
        SCOPED_TRACE(damaged);
        EXPECT_FALSE(PlanUsageTail::decode(damaged));
    }
}

}  // namespace
}  // namespace text_append_test
}  // namespace tolvin
