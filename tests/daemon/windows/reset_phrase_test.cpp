#include <gtest/gtest.h>

#include <ostream>

#include "base/time/iso8601.h"
#include "daemon/time/iso8601_text.h"
#include "daemon/windows/limit_event_clustering.h"
#include "daemon/windows/reset_phrase_parser.h"

namespace tolvin {
namespace {

struct PhraseCase {
    const char* phrase;
    const char* message;                // instant of the message (UTC text)
    std::optional<const char*> resets;  // expected reset instant (UTC text), or none
};

void PrintTo(const PhraseCase& c, std::ostream* os) {
    *os << c.phrase;
}

class ResetPhraseParserTest : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(ResetPhraseParserTest, ResolvesTheResetInstant) {
    const PhraseCase& c = GetParam();
    const auto got = ResetPhraseParser::parse(c.phrase, *iso8601::parse(c.message));
    if (!c.resets) {
        EXPECT_FALSE(got) << ISO8601::fractional(*got);
        return;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(ISO8601::fractional(*got), ISO8601::fractional(*iso8601::parse(*c.resets)));
}

INSTANTIATE_TEST_SUITE_P(
    Phrases, ResetPhraseParserTest,
    ::testing::Values(
        // 12:05 am is 00:05: already past on the message's day in Berlin, so the next day.
        PhraseCase{"resets 12:05am (Europe/Berlin)", "2026-06-10T08:00:00Z",
                   "2026-06-10T22:05:00Z"},
        PhraseCase{"resets 12:30pm (UTC)", "2026-06-10T08:00:00Z", "2026-06-10T12:30:00Z"},
        PhraseCase{"resets 0:30pm (UTC)", "2026-06-10T08:00:00Z", "2026-06-10T12:30:00Z"},
        PhraseCase{"RESETS 9:00 AM (UTC)", "2026-06-10T08:00:00Z", "2026-06-10T09:00:00Z"},
        PhraseCase{"resets 9:00AM (UTC)", "2026-06-10T08:00:00Z", "2026-06-10T09:00:00Z"},
        // Equal to the message's minute is not after it: next day.
        PhraseCase{"resets 8:00am (UTC)", "2026-06-10T08:00:00Z", "2026-06-11T08:00:00Z"},
        // 23:30 in New York is already the next day in UTC; the day is New York's.
        PhraseCase{"limit reached · resets 11:00pm (America/New_York) try later",
                   "2026-06-11T03:30:00Z", "2026-06-12T03:00:00Z"},
        PhraseCase{"resets 4pm (Asia/Tokyo)", "2026-06-10T08:00:00Z", std::nullopt},
        PhraseCase{"resets 4.00pm (Asia/Tokyo)", "2026-06-10T08:00:00Z", std::nullopt},
        PhraseCase{"resets 4:00 (Asia/Tokyo)", "2026-06-10T08:00:00Z", std::nullopt},
        PhraseCase{"resets 4:00pm", "2026-06-10T08:00:00Z", std::nullopt},
        PhraseCase{"resets 4:00pm (Central European Time)", "2026-06-10T08:00:00Z", std::nullopt},
        PhraseCase{"resets 4:00pm (Asia/Tokyo) or resets 5:00pm (UTC)", "2026-06-10T08:00:00Z",
                   "2026-06-11T07:00:00Z"},
        PhraseCase{"resets 5:00pm (Asia/Kolkata)", "2026-06-10T08:00:00Z", "2026-06-10T11:30:00Z"},
        // Arabic-Indic digits match the pattern's \d but are not read as a number.
        PhraseCase{"resets \xD9\xA3:00pm (UTC)", "2026-06-10T08:00:00Z", std::nullopt},
        // 13pm becomes 25:00 and carries into the next day.
        // 01:30 occurs twice as New York's clocks go back: the first one counts.
        PhraseCase{"resets 1:30am (America/New_York)", "2026-11-01T05:00:00Z",
                   "2026-11-01T05:30:00Z"},
        PhraseCase{"resets 13:00pm (UTC)", "2026-06-10T08:00:00Z", "2026-06-11T01:00:00Z"}));

TEST(LimitEventClusteringTest, ChainsEventsWithinTheGap) {
    EXPECT_TRUE(LimitEventClustering::cluster({}, 120).empty());
    EXPECT_EQ(LimitEventClustering::cluster({5}, 120), std::vector<double>{5});
    EXPECT_EQ(LimitEventClustering::cluster({0, 100, 220, 400}, 120),
              (std::vector<double>{0, 400}));
    EXPECT_EQ(LimitEventClustering::cluster({400, 220, 0, 100}, 120),
              (std::vector<double>{0, 400}));
    EXPECT_EQ(LimitEventClustering::cluster({0, 121}, 120), (std::vector<double>{0, 121}));
}

}  // namespace
}  // namespace tolvin
