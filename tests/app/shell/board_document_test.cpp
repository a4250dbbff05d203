#include "app/shell/board_document.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/time/iso8601.h"
#include "feed/feed_json.h"
#include "feed/feed_samples.h"

namespace tolvin::shellapp {
namespace {

const double kNow = *iso8601::parse("2026-03-01T12:00:00Z");

TEST(FeedIdentityMerge, TheFeedKeysStayAsEncodedAndIdentityIsAdded) {
    const Feed feed = FeedSamples::full();
    const auto merged =
        FeedIdentityMerge::mergedObject(feed, Identity{"Ada", "MAX 5X", 5, true}, kNow, "UTC");
    ASSERT_TRUE(merged);
    json::Json withoutIdentity = *merged;
    withoutIdentity.erase("identity");
    EXPECT_EQ(withoutIdentity, json::parse(FeedJson::encode(feed)));
    EXPECT_EQ((*merged)["identity"], json::parse(R"({"name": "Ada", "plan": "MAX 5X",
                              "billing_renews": {"value": "mar 5", "inferred": true}})"));
    EXPECT_FALSE(merged->contains("names"));

    const auto text =
        FeedIdentityMerge::mergedJSON(feed, Identity{"Ada", "MAX 5X", 5, true}, kNow, "UTC");
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text), *merged);
    EXPECT_EQ(text->find('\n'), std::string::npos);
}

TEST(FeedIdentityMerge, IdentityKeysOnlyWhenThereIsSomethingToSay) {
    const auto identity = [](const Identity& id) {
        return FeedIdentityMerge::identityObject(id, kNow, "UTC");
    };
    EXPECT_EQ(identity(Identity{"Ada", std::nullopt, std::nullopt, false}),
              json::parse(R"({"name": "Ada"})"));
    EXPECT_EQ(identity(Identity{"Ada", std::nullopt, 32, false}),
              json::parse(R"({"name": "Ada"})"));
    EXPECT_EQ(identity(Identity{"", "PRO", 20, false}), json::parse(R"({"name": "", "plan": "PRO",
                              "billing_renews": {"value": "mar 20", "inferred": false}})"));
}

TEST(FeedIdentityMerge, AFeedThatCannotBeEncodedGivesNoDocument) {
    Feed feed = FeedSamples::full();
    feed.today.spentUsd = std::nan("");
    EXPECT_EQ(FeedIdentityMerge::mergedObject(
                  feed, Identity{"Ada", std::nullopt, std::nullopt, false}, kNow, "UTC"),
              std::nullopt);
    EXPECT_EQ(FeedIdentityMerge::mergedJSON(
                  feed, Identity{"Ada", std::nullopt, std::nullopt, false}, kNow, "UTC"),
              std::nullopt);
}

TEST(BoardDocument, TitlesAndProjectsShowTheirDirectionMarksAndControlsAsReplacementCharacters) {
    // An override would make "gpj.exe" read backwards; a line feed would break the row.
    const std::string forged = "report \u202Eexe.gpj\u202C\n";
    const std::string shown = "report \uFFFDexe.gpj\uFFFD\uFFFD";
    Feed feed = FeedSamples::full();
    ASSERT_FALSE(feed.sessions.empty());
    feed.sessions[0].project = forged;
    feed.sessionsAll = feed.sessions;
    feed.mediaLoopsActive = {FeedMediaLoopActive{"m1", forged, 3, 0.5, 900}};
    const auto merged = FeedIdentityMerge::mergedObject(
        feed, Identity{"Ada", std::nullopt, std::nullopt, false}, kNow, "UTC");
    ASSERT_TRUE(merged);
    EXPECT_EQ((*merged)["sessions"][0]["project"], shown);
    EXPECT_EQ((*merged)["sessions_all"][0]["project"], shown);
    EXPECT_EQ((*merged)["media_loops_active"][0]["project"], shown);
    const auto named = NamesMerge::merge(*merged, {{"a1", {forged, NamesStore::customSource}}});
    EXPECT_EQ(named["names"]["a1"], shown);
}

TEST(NamesMerge, TitlesOnlyAndNothingForAnEmptyMap) {
    const json::Json document = {{"a", 1}};
    EXPECT_EQ(NamesMerge::merge(document, {}), document);
    const auto merged = NamesMerge::merge(document, {{"s1", {"fix the build", "ai"}}});
    EXPECT_EQ(merged, json::parse(R"({"a": 1, "names": {"s1": "fix the build"}})"));
}

}  // namespace
}  // namespace tolvin::shellapp
