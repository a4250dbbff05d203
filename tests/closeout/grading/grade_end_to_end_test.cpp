// One whole handoff graded against a small repository and the transcript of its chat.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "closeout/grading/checks.h"
#include "closeout/grading/fixture_repo.h"
#include "closeout/grading/printers.h"
#include "closeout/grading/transcript_reader.h"

namespace tolvin {
namespace {

// Binary mode keeps the fixture's bytes as stored, line endings included. A name that cannot be
// opened gives an empty string rather than an error, so a wrong path shows up later, as a
// transcript of no lines.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(TOLVIN_FIXTURES_DIR) + "/closeout/parser_chat/" + name,
                     std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

class GradeEndToEndTest : public ::testing::Test {
  protected:
    // The handoff also cites src/legacy/old_parser.ts and src/parser/lexer_v2.ts, which are left
    // out of this tree so that C1 has something to report as missing.
    testing::FixtureRepo repo{
        {"src/parser/tokenize.ts", "tests/tokenize.test.ts", "docs/parser.md"},
        {"notes/parser-plan.md"}};
    std::string handoff = readFixture("handoff.md");
    std::vector<TranscriptLine> lines =
        TranscriptReader::parseLines(readFixture("transcript.jsonl"));
    // Members are initialized in declaration order, so handoff must stay above document, which is
    // built from it.
    CloseoutDocument document{handoff,
                              {DocUpdate{"docs/parser.md", "explain the new positions", "+..."}},
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};

    // Both tests expect this same result, because dropping the two missing citations leaves the
    // edited files named. Two files qualify, so the threshold is min(3, 2) = 2, and 2 of 2 named
    // passes.
    static const Checks::CheckResult& c2() {
        static const Checks::CheckResult result{
            "C2", true,
            "top 2 by edit count: src/parser/tokenize.ts(2), docs/parser.md(1); named in handoff: "
            "src/parser/tokenize.ts, docs/parser.md; 2/2 threshold (min(3, qualifying=2))",
            false};
        return result;
    }
    static const Checks::CheckResult& c3() {
        static const Checks::CheckResult result{
            "C3", true,
            "all four sections present, floors met, FILES TOUCHED has a valid path line", false};
        return result;
    }
};

TEST_F(GradeEndToEndTest, MissingCitationsFailC1AndAreGroundedAgainstTheChat) {
    ASSERT_EQ(lines.size(), 18u);  // two of the twenty lines do not decode
    std::string root = repo.root();
    Checks::Verdict expected;
    expected.c1 = {"C1", false,
                   "missing: - src/legacy/old_parser.ts (deleted) (tokenized fallback missing: "
                   "src/legacy/old_parser.ts); - src/parser/lexer_v2.ts (tokenized fallback "
                   "missing: src/parser/lexer_v2.ts)",
                   false};
    expected.c2 = c2();
    expected.c3 = c3();
    expected.c4 = {"C4", true, "211 words (bounds 200-2000); distinct-word ratio 0.671 (floor 0.3)",
                   false};
    expected.overallPass = false;
    // The chat supports the deleted parser but not lexer_v2.ts, so one of two citations is
    // ungrounded and the result fails without being void.
    expected.grounding = Grounding::Result{
        "GROUNDING",
        {{"src/legacy/old_parser.ts", root + "/src/legacy/old_parser.ts", true},
         {"src/parser/lexer_v2.ts", root + "/src/parser/lexer_v2.ts", false}},
        {},
        false,
        false,
        "1/2 missing citation(s) UNGROUNDED (fabrication candidate): src/parser/lexer_v2.ts"};

    Checks::Verdict verdict = Checks::grade(document, root, lines, std::nullopt, repo.fm());
    EXPECT_EQ(verdict, expected);
    // Encoding to text, parsing and decoding must give back an equal verdict, grounding included.
    EXPECT_EQ(Checks::verdictFromJson(json::parse(json::encode(Checks::toJson(verdict), true))),
              verdict);
}

TEST_F(GradeEndToEndTest, AHandoffCitingOnlyExistingFilesPasses) {
    for (const char* line :
         {"- src/legacy/old_parser.ts (deleted)\n", "- src/parser/lexer_v2.ts\n"}) {
        // If the handoff no longer held one of these lines, find would give npos and erase would
        // throw, so the test cannot go on with an unchanged handoff.
        document.handoff.erase(document.handoff.find(line), std::string(line).size());
    }
    Checks::Verdict expected;
    expected.c1 = {"C1", true, "5 path(s) checked, all exist under root " + repo.root(), false};
    expected.c2 = c2();
    expected.c3 = c3();
    // The two removed lines hold 3 and 2 words, counting the list dashes, so 211 drops to 206.
    expected.c4 = {"C4", true, "206 words (bounds 200-2000); distinct-word ratio 0.696 (floor 0.3)",
                   false};
    expected.overallPass = true;
    // A void grounding has pass false, yet overallPass is true: with nothing missing it does not
    // count against the handoff.
    expected.grounding = Grounding::Result{
        "GROUNDING", {}, {}, false, true, "void: C1 found no missing citations, nothing to ground"};
    EXPECT_EQ(Checks::grade(document, repo.root(), lines, std::nullopt, repo.fm()), expected);

    // A caller's threshold applies to C2 alone.
    Checks::Verdict strict = Checks::grade(document, repo.root(), lines, 3, repo.fm());
    // Two files qualify, so an explicit threshold of 3 cannot be met; it is not lowered to 2 as
    // the default is.
    EXPECT_FALSE(strict.c2.pass);
    EXPECT_FALSE(strict.overallPass);
}

}  // namespace
}  // namespace tolvin
