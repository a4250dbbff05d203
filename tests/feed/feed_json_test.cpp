#include "feed/feed_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "feed/feed_samples.h"

namespace tolvin {
namespace {

using json::Json;

TEST(FeedJsonTest, FullFeedSurvivesDecodeAndEncodeUnchanged) {
    const Feed feed = FeedSamples::full();
    const std::string text = FeedJson::encode(feed);
    const Feed back = FeedJson::decode(text);
    EXPECT_EQ(back, feed);
    EXPECT_EQ(FeedJson::encode(back), text);
}

TEST(FeedJsonTest, MissingDefaultedMembersTakeTheirDefaults) {
    Json doc = FeedJson::toJson(FeedSamples::full());
    for (const char* key : {"windows", "now", "diagnostics", "sessions_all"}) doc.erase(key);
    doc["today"] = Json{{"spent_usd", 1.5}, {"avoidable_usd", 0.25}, {"turns", 3}};
    doc["media_loops_active"][0].erase("tokens_so_far");

    const Feed feed = FeedJson::fromJson(doc);
    EXPECT_EQ(feed.windows, FeedWindows::empty());
    EXPECT_EQ(feed.now, FeedNow{});
    EXPECT_EQ(feed.diagnostics, FeedDiagnostics::empty());
    EXPECT_TRUE(feed.sessionsAll.empty());
    EXPECT_TRUE(feed.today.tokensByFamily.empty());
    EXPECT_EQ(feed.today.avoidableShare, 0);
    EXPECT_EQ(feed.today.avoidableShareSplit, FeedAvoidableShareSplit{});
    EXPECT_EQ(feed.today.avoidableBasis, "windowed pass");
    EXPECT_FALSE(feed.today.spentBasis);
    EXPECT_EQ(feed.today.spentBasisNoteText.size(), 181u);
    EXPECT_EQ(feed.today.spentBasisNoteText, FeedToday::spentBasisNote);
    EXPECT_FALSE(feed.today.windowedComputedAt);
    EXPECT_EQ(feed.mediaLoopsActive.at(0).tokensSoFar, 0);
}

TEST(FeedJsonTest, NullDefaultedAndOptionalMembersCountAsMissing) {
    Json doc = FeedJson::toJson(FeedSamples::full());
    for (const char* key : {"windows", "now", "diagnostics", "sessions_all", "ledger", "setup_tax",
                            "parser_alarm", "unreadable"}) {
        doc[key] = nullptr;
    }
    const Feed feed = FeedJson::fromJson(doc);
    EXPECT_EQ(feed.windows, FeedWindows::empty());
    EXPECT_FALSE(feed.ledger);
    EXPECT_FALSE(feed.unreadable);
    EXPECT_FALSE(feed.setupTax);
    EXPECT_FALSE(feed.parserAlarm);
}

TEST(FeedJsonTest, SchemaIsNeverReadBack) {
    for (const Json& schema : {Json("something.else"), Json(7), Json(nullptr)}) {
        Json doc = FeedJson::toJson(FeedSamples::full());
        doc["schema"] = schema;
        const Feed feed = FeedJson::fromJson(doc);
        EXPECT_EQ(feed.schema, "tolvin.feed.v0");
        EXPECT_EQ(FeedJson::toJson(feed)["schema"], "tolvin.feed.v0");
    }
    Json doc = FeedJson::toJson(FeedSamples::full());
    doc.erase("schema");
    EXPECT_EQ(FeedJson::fromJson(doc), FeedSamples::full());
}

struct BrokenFeedCase {
    const char* name;
    void (*breakIt)(Json&);
};

class FeedJsonRefusalTest : public testing::TestWithParam<BrokenFeedCase> {};

TEST_P(FeedJsonRefusalTest, FailsTheWholeDocument) {
    Json doc = FeedJson::toJson(FeedSamples::full());
    GetParam().breakIt(doc);
    EXPECT_THROW(FeedJson::fromJson(doc), json::DecodeError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeedJsonRefusalTest,
    testing::Values(
        BrokenFeedCase{"NoGeneratedAt", [](Json& d) { d.erase("generated_at"); }},
        BrokenFeedCase{"NullZeroContext", [](Json& d) { d["zero_context_sessions"] = nullptr; }},
        BrokenFeedCase{"FractionalCount", [](Json& d) { d["zero_context_sessions"] = 1.5; }},
        BrokenFeedCase{"BooleanCount", [](Json& d) { d["zero_context_sessions"] = true; }},
        BrokenFeedCase{"SessionWithoutDispatches",
                       [](Json& d) { d["sessions"][0].erase("active_dispatches"); }},
        BrokenFeedCase{"WrongTypedOptional", [](Json& d) { d["parser_alarm"] = "yes"; }},
        BrokenFeedCase{"WrongTypedDefaulted", [](Json& d) { d["windows"] = Json::array(); }},
        BrokenFeedCase{"WindowWithoutTokens",
                       [](Json& d) { d["windows"]["week"].erase("tokens"); }},
        BrokenFeedCase{"SessionNotObject", [](Json& d) { d["sessions_all"][0] = 3; }},
        BrokenFeedCase{"TokensByFamilyFraction",
                       [](Json& d) { d["today"]["tokens_by_family"]["opus"] = 0.5; }},
        BrokenFeedCase{"ExclusionsMissingOther",
                       [](Json& d) { d["diagnostics"]["exclusions"].erase("other"); }},
        BrokenFeedCase{"UnreadableWithoutItsFirst",
                       [](Json& d) { d["unreadable"].erase("first"); }},
        BrokenFeedCase{"UnreadableFolderCountAsText",
                       [](Json& d) { d["unreadable"]["folders"] = "1"; }},
        BrokenFeedCase{"AnotherFolderAsText",
                       [](Json& d) { d["unreadable"]["another_folder"] = "yes"; }},
        BrokenFeedCase{"NotAnObject", [](Json& d) { d = Json::array(); }}),
    [](const testing::TestParamInfo<BrokenFeedCase>& info) { return info.param.name; });

// The flags of what the figures keep are written only when set, and read back as written.
TEST(FeedJsonTest, UnreadableFlagsAreWrittenOnlyWhenSet) {
    for (const bool asLastRead : {false, true}) {
        for (const bool anotherFolder : {false, true}) {
            Feed feed = FeedSamples::full();
            feed.unreadable->asLastRead = asLastRead;
            feed.unreadable->anotherFolder = anotherFolder;
            const Json doc = FeedJson::toJson(feed);
            EXPECT_EQ(doc["unreadable"].contains("as_last_read"), asLastRead);
            EXPECT_EQ(doc["unreadable"].contains("another_folder"), anotherFolder);
            EXPECT_EQ(FeedJson::fromJson(doc), feed) << asLastRead << anotherFolder;
        }
    }
}

TEST(FeedJsonTest, RefusesTextThatIsNotAFeed) {
    EXPECT_THROW(FeedJson::decode("not json"), json::DecodeError);
    EXPECT_THROW(FeedJson::decode(std::string(100000, '[')), json::DecodeError);
}

TEST(FeedJsonTest, EmptyValuesEncodeAsTheirMinimalObjects) {
    Feed feed = FeedSamples::full();
    feed.windows = FeedWindows::empty();
    feed.diagnostics = FeedDiagnostics::empty();
    const Json doc = FeedJson::toJson(feed);
    EXPECT_EQ(doc["diagnostics"], Json::object());
    const Json window{{"burn_value", 0.0}, {"tokens", 0}};
    EXPECT_EQ(doc["windows"],
              (Json{{"session", window}, {"week", window}, {"week_top_model", window}}));
}

TEST(FeedJsonTest, FalseFlagsAndUnknownKeysSurvive) {
    Json doc = FeedJson::toJson(FeedSamples::full());
    doc["parser_alarm"] = false;
    doc["windows"]["week"]["near_limit"] = false;
    doc["identity"] = Json{{"plan", "max"}};
    doc["sessions"][0]["extra"] = 1;
    const Json again = FeedJson::toJson(FeedJson::fromJson(doc));
    EXPECT_EQ(again["parser_alarm"], false);
    EXPECT_EQ(again["windows"]["week"]["near_limit"], false);
    EXPECT_FALSE(again.contains("identity"));
}

TEST(FeedJsonTest, PromptStatesCarryOnlyTheirKeys) {
    Feed feed = FeedSamples::full();
    feed.sessions[0].promptState = FeedPromptState{"ready", std::nullopt, std::nullopt};
    feed.sessions[1].promptState = FeedPromptState{"warming", 15, std::nullopt};
    feed.sessions[1].nudgeState.reset();
    const Json doc = FeedJson::toJson(feed);
    EXPECT_EQ(doc["sessions"][0]["prompt_state"], (Json{{"state", "ready"}}));
    EXPECT_EQ(doc["sessions"][1]["prompt_state"], (Json{{"state", "warming"}, {"percent", 15}}));
    EXPECT_FALSE(doc["sessions"][1].contains("nudge_state"));
}

TEST(FeedJsonTest, FeedsDifferingOnlyInGeneratedAtAreNotEqual) {
    Feed later = FeedSamples::full();
    later.generatedAt = "2026-12-14T10:00:01.000Z";
    EXPECT_NE(later, FeedSamples::full());
}

TEST(FeedJsonTest, NonFiniteNumberIsAnEncodingError) {
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Feed feed = FeedSamples::full();
        feed.sessionsAll[0].rewarmUsd = bad;
        EXPECT_THROW(FeedJson::encode(feed), json::EncodeError);
    }
}

TEST(FeedJsonTest, ChatIdsThatAreNotUtf8AreWrittenRepaired) {
    // A transcript named with bytes that are not UTF-8 made every feed of the engine fail.
    Feed feed = FeedSamples::full();
    ASSERT_FALSE(feed.sessions.empty());
    feed.sessions[0].sessionId = "chat\xff";
    const Feed back = FeedJson::decode(FeedJson::encode(feed));
    EXPECT_EQ(back.sessions[0].sessionId, "chat\xEF\xBF\xBD");
}

// The feed written in pieces is the feed encoded whole, whether its rows fit one piece, fill
// many, or one row alone is longer than a piece.
TEST(FeedJsonTest, TheFeedInPiecesIsTheWholeFeed) {
    constexpr std::size_t kPieceBytes = 64 << 10;
    FeedSession longRow;
    longRow.sessionId = std::string(kPieceBytes + 100, 'x');
    struct Case {
        const char* what;
        std::size_t rows;
        FeedSession row;
    };
    FeedSession plain;
    plain.sessionId = "a chat";
    plain.project = "p";
    for (const Case& c :
         {Case{"no rows", 0, plain}, Case{"one piece", 3, plain}, Case{"many pieces", 900, plain},
          Case{"a row over a piece", 3, longRow}}) {
        Feed feed = FeedSamples::full();
        feed.sessionsAll.assign(c.rows, c.row);
        FeedJson::EncodedSessionRows kept;
        for (const FeedSession& s : feed.sessionsAll) kept.push_back(FeedJson::encodeSessionRow(s));
        std::string joined;
        std::size_t pieces = 0;
        FeedJson::encodeInPieces(feed, kept, [&](std::string_view piece) {
            EXPECT_FALSE(piece.empty()) << c.what;
            if (piece.size() > kPieceBytes) {
                EXPECT_NE(piece.find(c.row.sessionId), std::string_view::npos) << c.what;
            }
            joined.append(piece);
            ++pieces;
        });
        EXPECT_EQ(joined, FeedJson::encode(feed)) << c.what;
        EXPECT_GE(pieces, joined.size() / kPieceBytes) << c.what;
    }
}

}  // namespace
}  // namespace tolvin
