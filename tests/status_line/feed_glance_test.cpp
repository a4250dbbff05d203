/*
 * Encodes a feed with FeedJson and reads it back with FeedGlance, so the two must agree on field
 * names and number forms; hand-written texts then check that a document lacking what a glance
 * needs gives no glance at all.
 */
#include "status_line/feed_glance.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feed/feed_json.h"

namespace tolvin {
namespace {

TEST(FeedGlanceTest, ReadsWhatTheEncoderWroteAndNothingFromWhatIsNotAFeed) {
    Feed feed;
    feed.generatedAt = "2026-12-14T12:00:00Z";
    feed.today.avoidableUsd = 1234.5;
    FeedSession chat;
    chat.sessionId = "a";
    feed.sessions.push_back(chat);
    EXPECT_EQ(FeedGlance::read(FeedJson::encode(feed)),
              (FeedGlance::Glance{"2026-12-14T12:00:00Z", 1234.5}));

    // The standing refusals at the limit, each with its instants read; one that does not read
    // is left out, and the rest still shows.
    feed.quota.refusals = {{"seven_day_opus", "2026-12-14T11:59:00.500Z", "2026-12-21T07:40:00Z"},
                           {"five_hour", "not an instant", "2026-12-14T15:00:00Z"}};
    // Instants become Unix seconds with the fraction kept: noon is 1'797'249'600, so 11:59:00.500
    // gives 1'797'249'540.5. One unreadable instant drops the whole refusal, even though its reset
    // reads.
    EXPECT_EQ(
        FeedGlance::read(FeedJson::encode(feed)),
        (FeedGlance::Glance{
            "2026-12-14T12:00:00Z", 1234.5, {{"seven_day_opus", 1'797'249'540.5, 1'797'838'800}}}));

    // The last text has both required fields in good form, so only its 400 nested arrays can get
    // it refused.
    const std::vector<std::string> notFeeds{
        "{\"generated_at\":",
        "[]",
        R"({"today":{"avoidable_usd":1}})",
        R"({"generated_at":"x","today":{}})",
        R"({"generated_at":"x","today":{"avoidable_usd":"1"}})",
        R"({"generated_at":"x","today":{"avoidable_usd":true}})",
        R"({"generated_at":3,"today":{"avoidable_usd":1}})",
        "{\"generated_at\":\"x\",\"today\":{\"avoidable_usd\":1},\"deep\":" +
            std::string(400, '[') + std::string(400, ']') + "}",
    };
    for (const std::string& text : notFeeds) {
        EXPECT_EQ(FeedGlance::read(text), std::nullopt) << text.substr(0, 80);
    }
}

}  // namespace
}  // namespace tolvin
