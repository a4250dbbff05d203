/*
 * Pins down the JSON form of a receipt and of a media loop record in both directions. Tests encode
 * a filled sample to text, parse that text and look at its keys, or damage the parsed document and
 * decode it again. Encoding refuses non-finite money; decoding tells apart keys with a default,
 * keys that must be present and unknown keys, which it ignores. Several tests reach into
 * fullReceipt's lists by index, so the order of its entries matters outside that function.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "meter/session/media_loop.h"
#include "meter/receipt/receipt.h"
#include "meter/receipt_test_support.h"
#include "meter/receipt/receipt_keys.h"

namespace tolvin {
namespace {

namespace k = receipt_keys;
using json::Json;
using ::testing::ElementsAre;

using testing::category;

// A receipt with every block filled and awkward values: binary-inexact money, the largest
// token count, a detail line with and one without a chat, non-ASCII text.
Receipt fullReceipt() {
    // The brace lists below fill fields by position, so a field added or moved in one of these
    // structs shifts the values after it, in places without a compile error.
    Receipt r;
    r.generated_at = "2026-03-08T09:15:00Z";
    r.period = {"2026-03-01", "2026-03-07T23:59:59.999Z"};
    // 0.1 + 0.2 is 0.30000000000000004, not 0.3, so rounded output fails the round trip. INT64_MAX
    // is 9223372036854775807, which a double cannot hold exactly, so token counts must stay
    // integers all the way through.
    r.totals = {412, 9, 3, 0.1 + 0.2, {120345, 98765, INT64_MAX, 2345678}, 2};
    r.by_model = {{"claude-opus-4-1", 300, 71.5}, {"claude-sonnet-4-5", 112, 1e-7}};
    r.by_project = {{"proj-\xC3\xA9t\xC3\xA9", 5, 60.0}};
    r.by_day = {{"2026-03-01", 10.000001}};
    r.waste.total_usd = 10.25;
    r.waste.overlap_note = "one partition";
    // Other tests address these by index: category 0 has a note, a first detail line with a chat
    // and a second without; category 1 has no detail lines and no note.
    r.waste.categories = {
        {WasteCategoryKey::overweight,
         "Context",
         6.5,
         {{"turn 41", 4.1, "a1b2c3d4"}, {"shared \"quoted\"", 2.4, std::nullopt}},
         2,
         "counted over every turn"},
        {WasteCategoryKey::duplicateReads, "Reads", 2.0, {}, 1, std::nullopt},
        category(WasteCategoryKey::oversizedDumps, "Dumps", 1.75),
        category(WasteCategoryKey::cacheExpiry, "Expiry", 0),
    };
    auto& d = r.waste.diagnostics_raw_usd;
    d = {7.0, 2.5, 1.75, 0, {5.0, 2.0}, 3.21, 4.0, 1.5, 0.25, 0.1, 0.2, 0.9, 1.1, 4, 7.25};
    r.mac_first.total_usd = 4.5;
    r.mac_first.categories = {
        {MacFirstCategoryKey::mediaReads, "Images", 3.0, {{"loop", 2.4, "9f8e7d6c"}}, 1, {}},
        category(MacFirstCategoryKey::repeatPipelines, "Pipelines", 1.5),
        category(MacFirstCategoryKey::downshift, "Mechanical", 0),
    };
    r.mac_first.media_loops = {
        2.4, 3.0, 1, {{"9f8e7d6c-0000-1111-2222-333344445555", "site", 12, 2.4}}, "80% kept", 1};
    r.fair_usd = 69.5672;
    r.top_sessions = {
        {"a1b2c3d4-1111-2222-3333-444455556666", "proj-a", 40.12345678901, 200, 180000}};
    r.flags = {{"claude-mystery-9"}, 3, "list prices", 10, 9, 1, 31, 118, 140, 2, 37, 5, 6, 7};
    r.typed_share = ReceiptTypedShare{1.234, 40, 3.5, 42, 2, 84.3172, 412, 1.46, 1, 3};
    r.switch_tax = ReceiptSwitchTax{0.42, 0.7, 3, 2, {{"opus to sonnet", 0.3, "a1b2c3d4"}}, 2};
    r.auto_compactions = ReceiptAutoCompactions{
        2.75, 4.1, 2, 1, 1, 2.0, 150000, 20000, 1.5, 1.25, 2.85, {{"compaction", 2.0, "0f9e8d7c"}},
        1};
    return r;
}

// Goes through the emitted text rather than an in-memory tree, so tests see just what a reader of
// that text would parse.
Json encodedJson(const Receipt& r) {
    return json::parse(encodeReceipt(r, false));
}

// Walks depth first; iterating an object yields its values, so keys are not looked at, and an
// empty array or object holds no null.
bool containsNull(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_structured()) {
        for (const Json& child : value) {
            if (containsNull(child)) return true;
        }
    }
    return false;
}

// Each key is checked in both directions, and each raw string is offered to the other block's
// parser too, which must refuse it: the two sets do not overlap.
TEST(ReceiptJsonTest, CategoryKeysUseTheirRawStrings) {
    struct WasteCase {
        WasteCategoryKey key;
        const char* raw;
    };
    const WasteCase waste[] = {
        {WasteCategoryKey::overweight, "overweight"},
        {WasteCategoryKey::duplicateReads, "duplicate_reads"},
        {WasteCategoryKey::oversizedDumps, "oversized_dumps"},
        {WasteCategoryKey::cacheExpiry, "cache_expiry"},
    };
    for (const auto& c : waste) {
        EXPECT_STREQ(rawValue(c.key), c.raw);
        EXPECT_EQ(wasteCategoryKey(c.raw), c.key);
        EXPECT_EQ(macFirstCategoryKey(c.raw), std::nullopt) << c.raw;
    }
    struct MacFirstCase {
        MacFirstCategoryKey key;
        const char* raw;
    };
    const MacFirstCase macFirst[] = {
        {MacFirstCategoryKey::mediaReads, "media_reads"},
        {MacFirstCategoryKey::repeatPipelines, "repeat_pipelines"},
        {MacFirstCategoryKey::downshift, "downshift"},
    };
    for (const auto& c : macFirst) {
        EXPECT_STREQ(rawValue(c.key), c.raw);
        EXPECT_EQ(macFirstCategoryKey(c.raw), c.key);
        EXPECT_EQ(wasteCategoryKey(c.raw), std::nullopt) << c.raw;
    }
    // Matching is exact: camel case, a capital letter, a leading space and the empty string each
    // give no key in either set.
    for (const char* notAKey : {"duplicateReads", "mediaReads", "Overweight", " overweight", ""}) {
        EXPECT_EQ(wasteCategoryKey(notAKey), std::nullopt) << notAKey;
        EXPECT_EQ(macFirstCategoryKey(notAKey), std::nullopt) << notAKey;
    }

    // The document is const, and reading a missing key of a const object through [] is undefined
    // in this JSON library, so lookups here rely on fullReceipt having filled the blocks.
    const Json doc = encodedJson(fullReceipt());
    std::vector<std::string> written;
    for (const Json& c : doc[k::kWaste][k::kCategories])
        written.push_back(c[k::kKey].get<std::string>());
    for (const Json& c : doc[k::kMacFirst][k::kCategories])
        written.push_back(c[k::kKey].get<std::string>());
    EXPECT_THAT(written,
                ElementsAre("overweight", "duplicate_reads", "oversized_dumps", "cache_expiry",
                            "media_reads", "repeat_pipelines", "downshift"));
}

TEST(ReceiptJsonTest, AbsentOptionalFieldsWriteNoKeyAndNeverNull) {
    Receipt r = fullReceipt();
    r.typed_share.reset();
    r.switch_tax.reset();
    r.auto_compactions.reset();
    const Json doc = encodedJson(r);
    EXPECT_FALSE(doc.contains(k::kTypedShare));
    EXPECT_FALSE(doc.contains(k::kSwitchTax));
    EXPECT_FALSE(doc.contains(k::kAutoCompactions));
    EXPECT_FALSE(containsNull(doc));

    const Json& overweight = doc[k::kWaste][k::kCategories][0];
    EXPECT_EQ(overweight[k::kDetailLines][0][k::kDetailSessionId], "a1b2c3d4");
    const Json& shared = overweight[k::kDetailLines][1];
    // Comparing the whole object shows that the line without a chat has these two keys and nothing
    // else.
    EXPECT_EQ(shared, (Json{{k::kText, "shared \"quoted\""}, {k::kUsd, 2.4}}));
    EXPECT_EQ(overweight[k::kSessionAttributionNote], "counted over every turn");
    EXPECT_FALSE(doc[k::kWaste][k::kCategories][1].contains(k::kSessionAttributionNote));

    const Json withBlocks = encodedJson(fullReceipt());
    EXPECT_TRUE(withBlocks.contains(k::kTypedShare));
    EXPECT_TRUE(withBlocks.contains(k::kSwitchTax));
    EXPECT_TRUE(withBlocks.contains(k::kAutoCompactions));
}

TEST(ReceiptJsonTest, EmptyPassWritesEveryRequiredKeyAndEmptyArrays) {
    const Json doc = encodedJson(Receipt{});
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    // An exact list of 13 keys: a new required key has to be added here. The three optional blocks
    // are not in it because a default receipt leaves them unset.
    EXPECT_THAT(keys, ElementsAre("by_day", "by_model", "by_project", "fair_usd", "flags",
                                  "generated_at", "mac_first", "period", "schema",
                                  "session_id_convention", "top_sessions", "totals", "waste"));
    EXPECT_EQ(doc[k::kSchema], "tolvin.receipt.v1");
    EXPECT_EQ(doc[k::kSessionIdConvention], Receipt::sessionIdConventionNoteText);
    // An empty list must appear as [], neither dropped nor null, so a reader can loop over it
    // without a check.
    for (const Json* array :
         {&doc[k::kByModel], &doc[k::kByProject], &doc[k::kByDay], &doc[k::kTopSessions],
          &doc[k::kWaste][k::kCategories], &doc[k::kMacFirst][k::kCategories],
          &doc[k::kMacFirst][k::kMediaLoops][k::kLoops], &doc[k::kFlags][k::kUnknownModels]}) {
        EXPECT_EQ(*array, Json::array());
    }

    Receipt quiet;
    quiet.waste.categories = {category(WasteCategoryKey::cacheExpiry, "Expiry", 0)};
    quiet.auto_compactions = ReceiptAutoCompactions{};
    const Json quietDoc = encodedJson(quiet);
    EXPECT_EQ(quietDoc[k::kWaste][k::kCategories][0][k::kDetailLines], Json::array());
    EXPECT_EQ(quietDoc[k::kAutoCompactions][k::kTopEvents], Json::array());
}

TEST(ReceiptJsonTest, WholeSessionIdsAreCamelCaseDetailLinesAreSnakeCase) {
    const Json doc = encodedJson(fullReceipt());
    const Json& top = doc[k::kTopSessions][0];
    const Json& loop = doc[k::kMacFirst][k::kMediaLoops][k::kLoops][0];
    const Json& detail = doc[k::kSwitchTax][k::kTopSwitches][0];
    // The names are spelled out instead of taken from receipt_keys, so changing a constant there
    // fails this test.
    EXPECT_EQ(top["sessionId"], "a1b2c3d4-1111-2222-3333-444455556666");
    EXPECT_FALSE(top.contains("session_id"));
    EXPECT_EQ(loop["sessionId"], "9f8e7d6c-0000-1111-2222-333344445555");
    EXPECT_FALSE(loop.contains("session_id"));
    EXPECT_EQ(detail["session_id"], "a1b2c3d4");
    EXPECT_FALSE(detail.contains("sessionId"));
}

TEST(ReceiptJsonTest, PrettyOutputSortsKeys) {
    // The default is indented text, and the searches below depend on its two spaces per level.
    const std::string pretty = encodeReceipt(fullReceipt());
    // Both keys of each pair must sit in the same object, the first ahead of the second.
    auto inOrder = [&](std::size_t from, std::size_t to, const std::string& first,
                       const std::string& second) {
        // A key that is not found gives npos, the largest size_t, so a missing first key fails a <
        // b and a missing second one fails b < to.
        const auto a = pretty.find("\"" + first + "\":", from);
        const auto b = pretty.find("\"" + second + "\":", from);
        return a < b && b < to;
    };
    // The order is by byte: after the shared "session", '_' (0x5F) comes before 's' (0x73), so
    // session_attribution_note precedes sessions_distinct. The first note in the text lies in
    // waste category 0, and the next closing brace ends that category.
    const auto note = pretty.find("\"session_attribution_note\":");
    ASSERT_NE(note, std::string::npos);
    EXPECT_TRUE(
        inOrder(note, pretty.find('}', note), "session_attribution_note", "sessions_distinct"));
    // A newline with exactly two spaces comes only before top-level entries, so the closing
    // pattern skips the nested tokens object, whose brace is indented by four.
    const auto totals = pretty.find("\n  \"totals\": {");
    ASSERT_NE(totals, std::string::npos);
    EXPECT_TRUE(
        inOrder(totals, pretty.find("\n  }", totals), "sessions", "sessions_context_over_100k"));

    const std::vector<std::string> topLevel = {"auto_compactions",
                                               "by_day",
                                               "by_model",
                                               "by_project",
                                               "fair_usd",
                                               "flags",
                                               "generated_at",
                                               "mac_first",
                                               "period",
                                               "schema",
                                               "session_id_convention",
                                               "switch_tax",
                                               "top_sessions",
                                               "totals",
                                               "typed_share",
                                               "waste"};
    // Zero works as a start because the text opens with a brace, which puts the first key's
    // newline at position 1.
    std::size_t last = 0;
    for (const std::string& key : topLevel) {
        const auto at = pretty.find("\n  \"" + key + "\":");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

// JSON has no form for NaN or infinity, and the library would print null for them. Refusing the
// whole receipt keeps a null amount from being written in their place.
TEST(ReceiptJsonTest, NonFiniteMoneyFailsTheWholeEncoding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, std::function<void(Receipt&)>>> cases = {
        {"fair_usd NaN", [&](Receipt& r) { r.fair_usd = nan; }},
        {"detail line +inf", [&](Receipt& r) { r.waste.categories[0].detail_lines[1].usd = inf; }},
        {"top session -inf", [&](Receipt& r) { r.top_sessions[0].spent_usd = -inf; }},
        {"typed share percent NaN", [&](Receipt& r) { r.typed_share->faced_share_percent = nan; }},
        {"diagnostics NaN",
         [&](Receipt& r) { r.waste.diagnostics_raw_usd.w1_composition.input_usd = nan; }},
    };
    for (const auto& [name, change] : cases) {
        Receipt r = fullReceipt();
        change(r);
        EXPECT_THROW(encodeReceipt(r, true), json::EncodeError) << name;
        EXPECT_THROW(encodeReceipt(r, false), json::EncodeError) << name;
    }
}

TEST(ReceiptJsonTest, RoundTripsThroughText) {
    for (const bool pretty : {true, false}) {
        const Receipt original = fullReceipt();
        EXPECT_EQ(receiptFromJson(json::parse(encodeReceipt(original, pretty))), original);
    }
    // Nearly everything is unset here: lists stay empty and optional blocks stay absent through
    // the round trip instead of turning into present but default ones.
    Receipt sparse;
    sparse.schema = "someone.else.v9";  // taken as written, not checked
    EXPECT_EQ(receiptFromJson(json::parse(encodeReceipt(sparse, false))), sparse);
}

TEST(ReceiptJsonTest, DecodeFillsDefaultsForMissingOrNullKeys) {
    const Json full = encodedJson(fullReceipt());
    using Path = std::vector<std::string>;
    struct Case {
        Path path;
        // Checks that look inside an optional block may dereference it, because only a key within
        // the block was removed and the block itself remains.
        std::function<bool(const Receipt&)> holdsDefault;
    };
    const Case cases[] = {
        {{k::kSessionIdConvention},
         [](const Receipt& r) {
             return r.session_id_convention == Receipt::sessionIdConventionNoteText;
         }},
        {{k::kAutoCompactions, k::kTopEvents},
         [](const Receipt& r) { return r.auto_compactions->top_events.empty(); }},
        {{k::kAutoCompactions, k::kSessionsDistinct},
         [](const Receipt& r) { return r.auto_compactions->sessions_distinct == 0; }},
        {{k::kWaste, k::kCategories, "0", k::kSessionsDistinct},
         [](const Receipt& r) { return r.waste.categories[0].sessions_distinct == 0; }},
        {{k::kMacFirst, k::kCategories, "0", k::kSessionsDistinct},
         [](const Receipt& r) { return r.mac_first.categories[0].sessions_distinct == 0; }},
        {{k::kMacFirst, k::kMediaLoops, k::kSessionsDistinct},
         [](const Receipt& r) { return r.mac_first.media_loops.sessions_distinct == 0; }},
        {{k::kTotals, k::kSessionsContextOver100k},
         [](const Receipt& r) { return r.totals.sessions_context_over_100k == 0; }},
        {{k::kFlags, k::kLinesWithoutRequestId},
         [](const Receipt& r) { return r.flags.lines_without_request_id == 0; }},
        {{k::kFlags, k::kDuplicateRequestIdLinesSkipped},
         [](const Receipt& r) { return r.flags.duplicate_request_id_lines_skipped == 0; }},
        {{k::kFlags, k::kDistinctRequestIds},
         [](const Receipt& r) { return r.flags.distinct_request_ids == 0; }},
        {{k::kTypedShare, k::kSessionsDistinct},
         [](const Receipt& r) { return r.typed_share->sessions_distinct == 0; }},
        {{k::kSwitchTax, k::kSessionsDistinct},
         [](const Receipt& r) { return r.switch_tax->sessions_distinct == 0; }},
        {{k::kTypedShare}, [](const Receipt& r) { return !r.typed_share; }},
        {{k::kWaste, k::kCategories, "0", k::kSessionAttributionNote},
         [](const Receipt& r) { return !r.waste.categories[0].session_attribution_note; }},
        {{k::kWaste, k::kCategories, "0", k::kDetailLines, "0", k::kDetailSessionId},
         [](const Receipt& r) { return !r.waste.categories[0].detail_lines[0].session_id; }},
    };
    for (const Case& c : cases) {
        // The parts {waste, categories, 0, sessions_distinct} become
        // /waste/categories/0/sessions_distinct, where 0 picks the array entry.
        Json::json_pointer pointer;
        for (const std::string& part : c.path) pointer /= part;
        // Missing and null must mean the same to the decoder. For that example, a count of 2 in
        // the full receipt has to come back as 0 both ways.
        for (const bool asNull : {false, true}) {
            Json doc = full;
            if (asNull) {
                doc[pointer] = nullptr;
            } else {
                // Erases from the parent by name, here /waste/categories/0; the last part of each
                // path is an object key, never an array index.
                doc[pointer.parent_pointer()].erase(pointer.back());
            }
            const Receipt decoded = receiptFromJson(doc);
            EXPECT_TRUE(c.holdsDefault(decoded)) << pointer.to_string() << (asNull ? " null" : "");
        }
    }
}

TEST(ReceiptJsonTest, DecodeRejectsMissingRequiredKeysAndWrongTypes) {
    const Json full = encodedJson(fullReceipt());
    struct Case {
        const char* pointer;
        Json value;  // a discarded value means: remove the key
    };
    // A separate marker is needed because null is itself one of the values tried.
    const Json remove = Json::value_t::discarded;
    // A category key that is one letter short or belongs to the other block is refused, 1.5 and
    // true are not integers, and 1e19 exceeds the 64-bit maximum of about 9.22e18. Optional does
    // not mean loosely typed: a detail line's session_id may be absent, but the number 12 fails.
    // The list top_events may be absent, while top_switches may not.
    const Case cases[] = {
        {"/schema", remove},
        {"/schema", nullptr},
        {"/fair_usd", remove},
        {"/fair_usd", nullptr},
        {"/fair_usd", "69.5"},
        {"/generated_at", remove},
        {"/waste/categories/0/key", "overweigh"},
        {"/waste/categories/1/key", "duplicateReads"},
        {"/waste/categories/0/key", "media_reads"},
        {"/mac_first/categories/0/key", "overweight"},
        {"/waste/categories/0/key", remove},
        {"/waste/categories/0/detail_lines", remove},
        {"/waste/categories/0/detail_lines/0/session_id", 12},
        {"/waste/categories/0/sessions_distinct", "2"},
        {"/totals/turns", 1.5},
        {"/totals/turns", true},
        {"/totals/tokens/cache_read", 1e19},
        {"/top_sessions/0/sessionId", remove},
        {"/mac_first/media_loops/loops/0/sessionId", remove},
        {"/auto_compactions/top_events", Json::object()},
        {"/typed_share", "present"},
        {"/flags/unknown_models/0", 7},
        {"/by_model/0", "claude"},
        {"/switch_tax/top_switches", remove},
    };
    for (const Case& c : cases) {
        const Json::json_pointer pointer(c.pointer);
        Json doc = full;
        if (c.value.is_discarded()) {
            doc[pointer.parent_pointer()].erase(pointer.back());
        } else {
            doc[pointer] = c.value;
        }
        EXPECT_THROW(receiptFromJson(doc), json::DecodeError) << c.pointer << " = " << c.value;
    }
    EXPECT_THROW(receiptFromJson(Json::array()), json::DecodeError);
}

TEST(ReceiptJsonTest, DecodeIgnoresUnknownKeysAndAcceptsWholeValuedNumbers) {
    Json doc = encodedJson(fullReceipt());
    doc["future_block"] = {{"anything", 1}};
    doc[k::kTotals]["extra"] = "x";
    // 412.0 has no fraction, so it is taken for the integer count that 1.5 could not fill; since
    // fullReceipt already has 412 turns, expected needs no change for it.
    doc[k::kTotals][k::kTurns] = 412.0;
    // The reverse: an integer where an amount is expected is converted.
    doc[k::kFairUsd] = 70;
    Receipt expected = fullReceipt();
    expected.fair_usd = 70;
    EXPECT_EQ(receiptFromJson(doc), expected);
}

// No two fields hold the same value, so a field decoded from its neighbour's key cannot compare
// equal by chance.
MediaLoopDetailRecord sampleLoop() {
    return {"9f8e7d6c-0000-1111-2222-333344445555",
            "site",
            12,
            3.000001,
            2.4,
            "2026-03-02T10:00:00.000Z",
            "2026-03-02T10:20:00.000Z",
            2};
}

TEST(MediaLoopDetailRecordJsonTest, WritesAllEightKeysAndRoundTrips) {
    const Json doc = toJson(sampleLoop());
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("file_count", "first_image_timestamp", "images", "kept_usd",
                                  "last_image_timestamp", "project", "raw_usd", "sessionId"));
    EXPECT_EQ(mediaLoopDetailRecordFromJson(json::parse(json::encode(doc, false))), sampleLoop());

    // A default record still writes its eight keys; leaving one out would make the output
    // unreadable to the decoder, which requires them all.
    MediaLoopDetailRecord empty;
    EXPECT_EQ(toJson(empty).size(), 8u);
    EXPECT_EQ(mediaLoopDetailRecordFromJson(toJson(empty)), empty);
}

// Unlike the receipt, this record has no defaults: a missing key and a null one both fail.
TEST(MediaLoopDetailRecordJsonTest, EveryKeyIsRequired) {
    const Json full = toJson(sampleLoop());
    // Taking the keys from the encoded record means a newly added key is tested without touching
    // this loop.
    for (const auto& item : full.items()) {
        Json missing = full;
        missing.erase(item.key());
        EXPECT_THROW(mediaLoopDetailRecordFromJson(missing), json::DecodeError) << item.key();
        Json null = full;
        null[item.key()] = nullptr;
        EXPECT_THROW(mediaLoopDetailRecordFromJson(null), json::DecodeError) << item.key();
    }
    Json wrongType = full;
    wrongType[k::kImages] = "12";
    EXPECT_THROW(mediaLoopDetailRecordFromJson(wrongType), json::DecodeError);
}

}  // namespace
}  // namespace tolvin
