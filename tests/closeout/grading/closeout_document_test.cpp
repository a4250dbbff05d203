/*
 * Pins down the text and JSON forms of a closeout document. The text half renders four sections
 * under "## " headings and reads them back by name; the JSON half encodes documents and cost
 * records, decodes them and compares for equality. Three rules run through both: an absent section
 * differs from an empty one, absent optional fields are left out when writing, and unfit input
 * raises DecodeError instead of being filled in.
 */
#include "closeout/grading/closeout_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "closeout/grading/grading_keys.h"

namespace tolvin {
namespace {

namespace doc_keys = closeout_keys::document;
namespace cost_keys = closeout_keys::cost_record;

// Collects the top-level keys in a set, so comparisons ignore key order and do not look into
// nested objects.
std::set<std::string> keysOf(const json::Json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

TEST(CloseoutDocumentTest, RenderingEmptySectionsKeepsHeadingsAndEmptyBodies) {
    std::string handoff = CloseoutDocument::renderHandoff("", " \n", "\t", "");
    EXPECT_EQ(handoff, "## STATE\n\n\n## DECISIONS\n\n\n## NEXT\n\n\n## FILES TOUCHED\n");
    for (std::string_view name : CloseoutDocument::requiredSections) {
        // An empty body comes back as an empty string, not nullopt; the C3 check likewise reports
        // "empty" and "missing" as different problems.
        EXPECT_EQ(CloseoutDocument::section(name, handoff), std::optional<std::string>(""));
    }
}

TEST(CloseoutDocumentTest, RenderingTrimsOnlyTheEndsOfEachSection) {
    // The leading newline and indent and the trailing space and U+2029 go, while the blank line
    // and the indent before "line two" stay because they lie inside the body.
    std::string handoff = CloseoutDocument::renderHandoff("\n  line one\n\n  line two \u2029", "d",
                                                          "n", "- a.ts\n- b.ts\n");
    EXPECT_EQ(handoff,
              "## STATE\nline one\n\n  line two\n\n## DECISIONS\nd\n\n## NEXT\nn\n\n"
              "## FILES TOUCHED\n- a.ts\n- b.ts");
    EXPECT_EQ(CloseoutDocument::section("STATE", handoff), "line one\n\n  line two");
    EXPECT_EQ(CloseoutDocument::section("FILES TOUCHED", handoff), "- a.ts\n- b.ts");
}

TEST(CloseoutDocumentTest, SectionExtractionEdgeCases) {
    struct Case {
        const char* label;
        std::string handoff;
        std::string name;
        std::optional<std::string> body;
    };
    // Finding a heading is looser than ending a section. An indented "  ## NEXT \t" opens NEXT,
    // yet inside STATE an indented heading is body text. A section ends at a line starting with
    // "## ", so a second STATE ends the first, and "## NEXT\r" still ends STATE although a CR LF
    // heading cannot be found by name.
    const Case cases[] = {
        {"no heading", "## STATE\nx\n## DECISIONS\ny", "NEXT", std::nullopt},
        {"empty text", "", "STATE", std::nullopt},
        {"first of two headings, ended by the second", "## STATE\nfirst\n## STATE\nsecond", "STATE",
         "first"},
        {"last section runs to the end", "## NEXT\na\n\nb\n", "NEXT", "a\n\nb"},
        {"heading with trailing spaces and tabs", "  ## NEXT \t\nbody", "NEXT", "body"},
        {"indented heading does not end the previous section", "## STATE\na\n  ## NEXT\nb", "STATE",
         "a\n  ## NEXT\nb"},
        {"### does not end a section", "## STATE\na\n### sub\nb\n## NEXT\nc", "STATE",
         "a\n### sub\nb"},
        {"\"##\" without a space does not end a section", "## STATE\na\n##NEXT\nb", "STATE",
         "a\n##NEXT\nb"},
        {"case-sensitive name", "## state\nx", "STATE", std::nullopt},
        {"heading text must match exactly", "## STATE of play\nx", "STATE", std::nullopt},
        {"present but empty before the next heading", "## STATE\n\n \n## NEXT\nx", "STATE", ""},
        {"heading as the last line", "x\n## FILES TOUCHED", "FILES TOUCHED", ""},
        // "\r" is not a space or tab: a CR LF heading line is not the heading.
        {"CR LF heading is not found", "## STATE\r\nbody\r\n", "STATE", std::nullopt},
        {"CR LF inside a body stays, ends trimmed", "## STATE\nx\r\ny\r\n## NEXT\r\nz", "STATE",
         "x\r\ny"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CloseoutDocument::section(c.name, c.handoff), c.body) << c.label;
    }
}

CostRecord onDeviceCost() {
    // Sets just the five required values; the seven optional ones stay empty.
    return CostRecord("tier1", 0, 0, 0.0, true, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

CostRecord cloudCost(std::optional<std::string> sessionId) {
    return CostRecord("haiku", 1200, 340, 12.5, false, 5000, 700, 0.0123456789, "claude-haiku-4-5",
                      600, 100, std::move(sessionId));
}

TEST(CloseoutDocumentTest, CostRecordsEncodeOnlyPresentOptionalKeys) {
    EXPECT_EQ(
        keysOf(toJson(onDeviceCost())),
        (std::set<std::string>{cost_keys::kTier, cost_keys::kInputTokens, cost_keys::kOutputTokens,
                               cost_keys::kWallSeconds, cost_keys::kTokensAreProxy}));
    // Five required keys plus seven optional ones, with the session id present.
    EXPECT_EQ(keysOf(toJson(cloudCost("abc"))).size(), 12u);
    EXPECT_FALSE(toJson(cloudCost(std::nullopt)).contains(cost_keys::kSessionId));
    // The last record has a single gap among its optional values, so a missing key must read back
    // as empty without disturbing its neighbours.
    for (const CostRecord& record : {onDeviceCost(), cloudCost("abc"), cloudCost(std::nullopt)}) {
        EXPECT_EQ(costRecordFromJson(toJson(record)), record);
    }
}

TEST(CloseoutDocumentTest, DocumentJsonRoundTripsAndWritesOnlyPresentFields) {
    CloseoutDocument bare{"## STATE\nx", {}, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(keysOf(toJson(bare)),
              (std::set<std::string>{doc_keys::kHandoff, doc_keys::kDocUpdates}));
    // Joins the model's output with a cost record and two counts, so the round trip below also
    // covers nested objects.
    CloseoutDocument full = CloseoutDocument::assemble(
        ModelFacingOutput{"## STATE\ny", {DocUpdate{"README.md", "why", "+line"}}}, onDeviceCost(),
        2, 0);
    for (const CloseoutDocument& document : {bare, full}) {
        EXPECT_EQ(CloseoutDocument::decode(document.encodedJSON(false)), document);
        EXPECT_EQ(CloseoutDocument::decode(document.encodedJSON(true)), document);
    }
}

TEST(CloseoutDocumentTest, DecodingIsStrictAboutRequiredKeysAndTypes) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // Unknown keys are ignored, and null is accepted for optional fields. A count must be a whole
    // number: 3.0 decodes, 1.5 and true do not. A faulty nested value rejects the whole document,
    // be it a cost with just a tier or an update without a patch. The last text lacks its closing
    // brace, and broken syntax must raise the same error type as a wrong shape.
    const Case documents[] = {
        {R"({"handoff":"h","doc_updates":[]})", true},
        {R"({"handoff":"h","doc_updates":[],"extra":{"x":1}})", true},
        {R"({"handoff":"h","doc_updates":[],"cost":null,"degradation_count":null})", true},
        {R"({"handoff":"h","doc_updates":[],"degradation_count":3.0})", true},
        {R"({"handoff":"h"})", false},
        {R"({"doc_updates":[]})", false},
        {R"({"handoff":1,"doc_updates":[]})", false},
        {R"({"handoff":"h","doc_updates":[],"degradation_count":1.5})", false},
        {R"({"handoff":"h","doc_updates":[],"map_failure_count":true})", false},
        {R"({"handoff":"h","doc_updates":[{"path":"p","rationale":"r"}]})", false},
        {R"({"handoff":"h","doc_updates":["p"]})", false},
        {R"({"handoff":"h","doc_updates":[],"cost":{"tier":"tier1"}})", false},
        {R"([])", false},
        {R"({"handoff":"h","doc_updates":[])", false},
    };
    for (const Case& c : documents) {
        if (c.decodes) {
            EXPECT_NO_THROW(CloseoutDocument::decode(c.json)) << c.json;
        } else {
            EXPECT_THROW(CloseoutDocument::decode(c.json), json::DecodeError) << c.json;
        }
    }
    // The model's output has its own decode, which must be just as strict about an update without
    // a patch.
    EXPECT_THROW(ModelFacingOutput::decode(
                     R"({"handoff":"h","doc_updates":[{"path":"p","rationale":"r"}]})"),
                 json::DecodeError);
    EXPECT_EQ(ModelFacingOutput::decode(
                  R"({"handoff":"h","doc_updates":[{"path":"p","rationale":"r","patch":"x"}]})"),
              (ModelFacingOutput{"h", {DocUpdate{"p", "r", "x"}}}));
}

TEST(CloseoutDocumentTest, EncodingRejectsNonFiniteMoney) {
    CostRecord cost = cloudCost("s");
    // JSON has no number for infinity, so encoding must throw instead of writing an amount that
    // could not be read back. The record is otherwise complete, which leaves this value as the
    // sole cause.
    cost.usd = std::numeric_limits<double>::infinity();
    CloseoutDocument document{"h", {}, cost, std::nullopt, std::nullopt};
    EXPECT_THROW(document.encodedJSON(false), json::EncodeError);
}

}  // namespace
}  // namespace tolvin
