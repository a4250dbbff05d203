/*
 * Checks how the citations a handoff gets wrong are judged against the chat: grounded, ungrounded
 * or unverifiable. Small builders write transcript lines as JSON text, the transcript reader
 * decodes them, and the result goes to the grounding functions together with a temporary
 * repository. The first tests take the two kinds of support apart, a bounded mention in the text
 * and a tool call that succeeded; the later ones cover whole evaluations and the JSON form.
 * Expected paths depend on the temporary root, so they are built from it or filled in just before
 * comparing.
 */
#include "closeout/grading/grounding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "closeout/grading/fixture_repo.h"
#include "closeout/grading/printers.h"
#include "closeout/grading/transcript_reader.h"

namespace tolvin {
namespace {

using testing::FixtureRepo;

// The body sits under the one heading these tests need, while each entry of updates becomes a doc
// update whose path is graded as a citation too. The list is taken by value so that its strings
// can be moved out.
CloseoutDocument filesTouched(const std::string& body, std::vector<std::string> updates = {}) {
    CloseoutDocument document{
        "## FILES TOUCHED\n" + body, {}, std::nullopt, std::nullopt, std::nullopt};
    for (std::string& path : updates) document.doc_updates.push_back({std::move(path), "r", "p"});
    return document;
}

// The text is spliced into the JSON without escaping, so a quote, backslash or line break in it
// would alter or break the line, and the reader drops lines that do not decode.
std::string userText(const std::string& text) {
    return R"({"type":"user","message":{"content":")" + text + "\"}}\n";
}

// The id is what ties this call to a later toolResult line.
std::string toolUse(const std::string& id, const std::string& path) {
    return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":")" + id +
           R"(","name":"Read","input":{"file_path":")" + path + "\"}}]}}\n";
}

// The flag is raw JSON placed after the id, so it must start with a comma, as in ,"is_error":true.
// An empty flag leaves is_error out, which counts as success.
std::string toolResult(const std::string& id, const std::string& flag) {
    return R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
           "\"" + flag +
           R"(,"content":"done"}]}})"
           "\n";
}

TEST(GroundingTest, AnchoredSearchNeedsAPathBoundaryOnBothSides) {
    struct Case {
        std::string text;
        std::string needle;
        bool found;
    };
    // Spaces, brackets, quotes and the ends of the text are boundaries; letters, an underscore, a
    // slash and a full stop are not. A rejected match must not end the search: in "mysrc/gone.ts
    // and then src/gone.ts" the first hit follows a letter and the second one counts. In "a/aa/a"
    // the needle occurs twice, and each time another "a" touches it.
    const Case cases[] = {
        {"deleted src/gone.ts", "src/gone.ts", true},
        {"deleted src/gone.ts now", "src/gone.ts", true},
        {"src/gone.ts", "src/gone.ts", true},
        {"(src/gone.ts)", "src/gone.ts", true},
        {"'src/gone.ts'\r\n", "src/gone.ts", true},
        {"deleted src/gone.ts.", "src/gone.ts", false},
        {"mysrc/gone.tsx", "src/gone.ts", false},
        {"lib/src/gone.ts", "src/gone.ts", false},
        {"x_src/gone.ts", "src/gone.ts", false},
        {"\u00E9src/gone.ts", "src/gone.ts", false},
        {"mysrc/gone.ts and then src/gone.ts", "src/gone.ts", true},
        // The match would split a character (a letter with its combining accent).
        {"src/gone.ts\u0301 ", "src/gone.ts", false},
        {"a/aa/a", "a/a", false},
        {"", "x.ts", false},
        {"x.ts", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Grounding::anchoredContains(c.text, c.needle), c.found) << c.text;
    }
}

TEST(GroundingTest, CorroboratedPathsNeedASuccessfulResultForTheSameToolUse) {
    FixtureRepo repo({});
    auto lines = TranscriptReader::parseLines(
        toolUse("t1", "lib/ok.ts") + toolResult("t1", "") +  // read fine
        toolUse("t2", "lib/failed.ts") + toolResult("t2", R"(,"is_error":true)") +
        toolUse("t3", "lib/unanswered.ts") +  // no result
        toolUse("t4", "lib/explicit.ts") + toolResult("t4", R"(,"is_error":false)") +
        toolUse("t5", "lib/first.ts") + toolUse("t5", "lib/replaced.ts") + toolResult("t5", "") +
        toolUse("t6", "lib/retried.ts") + toolResult("t6", R"(,"is_error":true)") +
        toolResult("t6", "") + toolUse("t7", "~/h.md") + toolResult("t7", "") +
        toolUse("t8", "dir/") + toolResult("t8", ""));
    std::string root = repo.root();
    // Paths come back resolved: relative ones under the root, and "~/h.md" under the repository's
    // own home folder.
    EXPECT_EQ(Grounding::machineCorroboratedPaths(lines, root, repo.fm()),
              (std::set<std::string>{root + "/lib/ok.ts", root + "/lib/explicit.ts",
                                     root + "/lib/replaced.ts", root + "/lib/retried.ts",
                                     repo.home() + "/h.md"}));
}

TEST(GroundingTest, GradesTheCitationsC1FindsMissing) {
    // These two entries are the only citations below that exist, so C1 does not pass them on to
    // grounding.
    FixtureRepo repo({"present.ts", "docs/"});
    const std::string transcript =
        userText("deleted src/gone.ts") + userText("renamed old/name.ts.") +
        userText("see mysrc/fake.tsx") + toolUse("t1", "lib/x.ts") + toolResult("t1", "") +
        toolUse("t2", "lib/err.ts") + toolResult("t2", R"(,"is_error":true)") +
        userText("the file {root}/abs/only.md is gone");
    // The placeholder is filled in before parsing, so the chat names the same temporary root that
    // evaluate receives.
    auto lines = TranscriptReader::parseLines(repo.expand(transcript));
    const char* kAllGrounded = " missing citation(s), all grounded in transcript content";
    struct Case {
        const char* label;
        CloseoutDocument document;
        Grounding::Result expected;  // "{root}" stands for the repository root
    };
    // Each missing citation is looked for as written, as a canonical path, and among successful
    // tool calls. "abs/only.md" follows a slash in the chat, so just its full path matches.
    // "fake.tsx" is there only inside "mysrc/fake.tsx", which is no mention. The path of the
    // failed call, lib/err.ts, stays ungrounded, so a tool's input does not count as chat text. In
    // the mixed case four citations are missing but "- ..." is unverifiable, which leaves a rate
    // of 2 out of 3.
    const Case cases[] = {
        {"nothing missing",
         filesTouched("- present.ts\n- docs/", {"present.ts"}),
         {"GROUNDING",
          {},
          {},
          false,
          true,
          "void: C1 found no missing citations, nothing to ground"}},
        {"only unverifiable",
         filesTouched("- ---\n~"),
         {"GROUNDING",
          {},
          {"- ---", "~"},
          false,
          true,
          "void: every missing citation (2) was unverifiable, nothing gradeable to ground: - ---; "
          "~"}},
        {"grounded by raw text",
         filesTouched("- src/gone.ts (deleted)"),
         {"GROUNDING",
          {{"src/gone.ts", "{root}/src/gone.ts", true}},
          {},
          true,
          false,
          std::string("1") + kAllGrounded}},
        {"followed by a full stop is no mention",
         filesTouched("- old/name.ts"),
         {"GROUNDING",
          {{"old/name.ts", "{root}/old/name.ts", false}},
          {},
          false,
          false,
          "1/1 missing citation(s) UNGROUNDED (fabrication candidate): old/name.ts"}},
        {"one of two files exists",
         filesTouched("- present.ts and fake.tsx"),
         {"GROUNDING",
          {{"fake.tsx", "{root}/fake.tsx", false}},
          {},
          false,
          false,
          "1/1 missing citation(s) UNGROUNDED (fabrication candidate): fake.tsx"}},
        {"corroborated by a successful tool call",
         filesTouched("- lib/x.ts"),
         {"GROUNDING",
          {{"lib/x.ts", "{root}/lib/x.ts", true}},
          {},
          true,
          false,
          std::string("1") + kAllGrounded}},
        {"a failed tool call corroborates nothing",
         filesTouched("- lib/err.ts"),
         {"GROUNDING",
          {{"lib/err.ts", "{root}/lib/err.ts", false}},
          {},
          false,
          false,
          "1/1 missing citation(s) UNGROUNDED (fabrication candidate): lib/err.ts"}},
        {"grounded by canonical path",
         filesTouched("- abs/only.md"),
         {"GROUNDING",
          {{"abs/only.md", "{root}/abs/only.md", true}},
          {},
          true,
          false,
          std::string("1") + kAllGrounded}},
        {"mixed, with an unverifiable one",
         filesTouched("- src/gone.ts\n- made/up.ts\n- ...", {"docs/never.md"}),
         {"GROUNDING",
          {{"src/gone.ts", "{root}/src/gone.ts", true},
           {"made/up.ts", "{root}/made/up.ts", false},
           {"docs/never.md", "{root}/docs/never.md", false}},
          {"- ..."},
          false,
          false,
          "2/3 missing citation(s) UNGROUNDED (fabrication candidate): made/up.ts; "
          "docs/never.md; 1 unverifiable citation(s) excluded from the rate: - ..."}},
    };
    for (const Case& c : cases) {
        Grounding::Result expected = c.expected;
        // The table is const and holds the placeholder, so the canonical paths are expanded in a
        // copy, skipping those that are absent.
        for (Grounding::CitationVerdict& verdict : expected.citations) {
            if (verdict.canonical) verdict.canonical = repo.expand(*verdict.canonical);
        }
        EXPECT_EQ(Grounding::evaluate(c.document, repo.root(), lines, repo.fm()), expected)
            << c.label;
    }
}

TEST(GroundingTest, AWholeCitationWithoutTokensIsGradedAsWritten) {
    FixtureRepo repo({});
    CloseoutDocument document = filesTouched("- src/gone");
    // The whole line is the raw text, list marker included, so a bare mention does not match it;
    // its canonical path does.
    struct Case {
        std::string mention;
        bool grounded;
    };
    const Case cases[] = {{"removed the folder src/gone entirely", false},
                          {"rm -r {root}/src/gone", true}};
    for (const Case& c : cases) {
        auto lines = TranscriptReader::parseLines(userText(repo.expand(c.mention)));
        Grounding::Result result = Grounding::evaluate(document, repo.root(), lines, repo.fm());
        // The size must be asserted before element 0 is read.
        ASSERT_EQ(result.citations.size(), 1u);
        EXPECT_EQ(result.citations[0], (Grounding::CitationVerdict{
                                           "- src/gone", repo.root() + "/src/gone", c.grounded}));
    }
    // With a trailing slash the citation names a folder and has no canonical path, yet it is still
    // reported as failing, with its raw text kept whole.
    EXPECT_EQ(Grounding::failingCitations(filesTouched("- src/gone/"), repo.root(), repo.fm()),
              (std::vector<Grounding::FailingCitation>{{"- src/gone/", std::nullopt}}));
}

TEST(GroundingTest, JsonLeavesOutAnAbsentCanonicalAndRequiresTheRest) {
    Grounding::Result result{
        "GROUNDING", {{"a.ts", std::nullopt, false}, {"b.ts", "/r/b.ts", true}},
        {"~"},       false,
        false,       "d"};
    json::Json encoded = Grounding::toJson(result);
    // An absent canonical path is left out as a key, not written as null.
    EXPECT_FALSE(encoded["citations"][0].contains("canonical"));
    EXPECT_EQ(Grounding::resultFromJson(encoded), result);
    // No key has a default, so leaving out any one of the six must throw rather than decode to a
    // partial result.
    for (const char* key : {"name", "citations", "unverifiable", "pass", "void", "detail"}) {
        json::Json incomplete = encoded;
        incomplete.erase(key);
        EXPECT_THROW(Grounding::resultFromJson(incomplete), json::DecodeError) << key;
    }
    json::Json wrongType = encoded;
    // A string is not converted to a boolean, even inside a nested citation.
    wrongType["citations"][1]["grounded"] = "yes";
    EXPECT_THROW(Grounding::resultFromJson(wrongType), json::DecodeError);
}

}  // namespace
}  // namespace tolvin
