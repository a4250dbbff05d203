/*
 * Tests whether a handoff names the files edited most often near the end of a transcript. Rows
 * list edits in order; a helper writes them as JSON lines and passes them through the real
 * TranscriptReader, so parsing and counting are exercised together. The parsed lines and the
 * handoff then go to the coverage check, and the table compares its whole result, detail text
 * included.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "closeout/grading/checks.h"
#include "closeout/grading/fixture_repo.h"
#include "closeout/grading/printers.h"
#include "closeout/grading/transcript_reader.h"

namespace tolvin {
namespace {

// A transcript whose final third holds exactly these edits (one line each), after enough
// filler lines that nothing earlier counts.
std::vector<TranscriptLine> transcriptEditing(const std::vector<std::string>& paths) {
    std::string jsonl;
    // Two filler lines per edit make the edits exactly the last third: three paths give 6 + 3 = 9
    // lines. An empty list gives an empty transcript, which is what the void row uses.
    for (std::size_t i = 0; i < 2 * paths.size(); ++i) {
        jsonl += R"({"type":"user","message":{"content":"filler"}})"
                 "\n";
    }
    for (const std::string& path : paths) {
        // Doubled braces are fmt's escape for literal ones; the single pair takes the path. The
        // path is inserted without JSON escaping, so a quote or backslash in it would break the
        // line.
        jsonl += fmt::format(
            R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","name":"Edit","input":{{"file_path":"{}"}}}}]}}}})"
            "\n",
            path);
    }
    return TranscriptReader::parseLines(jsonl);
}

TEST(CheckC2Test, CoverageOfTheMostEditedLateFiles) {
    const std::string kVoid =
        "void: no edited files found in final third of transcript (R3: excluded from "
        "pass-rate denominators, never a free pass or a fail)";
    struct Case {
        const char* label;
        std::vector<std::string> edits;
        std::string handoff;
        // Without a value the check requires min(3, qualifying) files. A given value replaces that
        // number, be it 0 or more than qualify, though the detail still prints the formula.
        std::optional<std::int64_t> threshold;
        bool pass;
        bool isVoid;
        std::string detail;
    };
    // A file may be named in several forms: "./a.ts" and "/repo/src/b.ts." both count. An edit of
    // "~/n.md" is matched by "/home/u/n.md" but not by "~/n.md" in the handoff. With six files
    // edited once, f.ts falls outside the top 5, so naming it adds nothing and a.ts and b.ts give
    // 2 of 3. Edits of which none resolves are a failure, not void, and a threshold of 0 does not
    // rescue them.
    const Case cases[] = {
        {"no edits", {}, "a.ts", std::nullopt, false, true, kVoid},
        {"two of two named",
         {"a.ts", "a.ts", "src/b.ts"},
         "see ./a.ts and /repo/src/b.ts.",
         std::nullopt,
         true,
         false,
         "top 2 by edit count: a.ts(2), src/b.ts(1); named in handoff: a.ts, src/b.ts; 2/2 "
         "threshold (min(3, qualifying=2))"},
        {"one of two named",
         {"a.ts", "a.ts", "src/b.ts"},
         "only a.ts",
         std::nullopt,
         false,
         false,
         "top 2 by edit count: a.ts(2), src/b.ts(1); named in handoff: a.ts; 1/2 threshold "
         "(min(3, qualifying=2))"},
        {"explicit threshold 0, none named",
         {"a.ts"},
         "nothing here",
         0,
         true,
         false,
         "top 1 by edit count: a.ts(1); named in handoff: none; 0/0 threshold (min(3, "
         "qualifying=1))"},
        {"explicit threshold above the default",
         {"a.ts", "b.ts"},
         "a.ts b.ts",
         3,
         false,
         false,
         "top 2 by edit count: a.ts(1), b.ts(1); named in handoff: a.ts, b.ts; 2/3 threshold "
         "(min(3, qualifying=2))"},
        {"none resolves, whatever the threshold",
         {"src/", "dir/"},
         "src/ dir/",
         0,
         false,
         false,
         "top edited files did not canonicalize against root /repo"},
        {"three of five required",
         {"a.ts", "b.ts", "c.ts", "d.ts", "e.ts", "f.ts"},
         "c.ts, d.ts and e.ts",
         std::nullopt,
         true,
         false,
         "top 5 by edit count: a.ts(1), b.ts(1), c.ts(1), d.ts(1), e.ts(1); named in handoff: "
         "c.ts, d.ts, e.ts; 3/3 threshold (min(3, qualifying=5))"},
        {"a sixth file does not count",
         {"a.ts", "b.ts", "c.ts", "d.ts", "e.ts", "f.ts"},
         "a.ts b.ts f.ts",
         std::nullopt,
         false,
         false,
         "top 5 by edit count: a.ts(1), b.ts(1), c.ts(1), d.ts(1), e.ts(1); named in handoff: "
         "a.ts, b.ts; 2/3 threshold (min(3, qualifying=5))"},
        {"home-relative edit named by its home path",
         {"~/n.md"},
         "read ~/n.md",
         std::nullopt,
         false,
         false,
         "top 1 by edit count: ~/n.md(1); named in handoff: none; 0/1 threshold (min(3, "
         "qualifying=1))"},
        {"home-relative edit named by its absolute path",
         {"~/n.md"},
         "see /home/u/n.md",
         std::nullopt,
         true,
         false,
         "top 1 by edit count: ~/n.md(1); named in handoff: ~/n.md; 1/1 threshold (min(3, "
         "qualifying=1))"},
    };
    // The "/home/u/n.md" row depends on this folder, since "~" in an edit path stands for it.
    const testing::HomeFileSystem fm("/home/u");
    for (const Case& c : cases) {
        CloseoutDocument document{c.handoff, {}, std::nullopt, std::nullopt, std::nullopt};
        EXPECT_EQ(Checks::c2Coverage(document, transcriptEditing(c.edits), "/repo", c.threshold,
                                     Checks::kC2Top, fm),
                  (Checks::CheckResult{"C2", c.pass, c.detail, c.isVoid}))
            << c.label;
    }
}

TEST(CheckC2Test, ATranscriptOfTwoLinesIsVoid) {
    auto lines = transcriptEditing({"a.ts"});
    lines.erase(lines.begin());  // a filler line and the edit
    CloseoutDocument document{"a.ts", {}, std::nullopt, std::nullopt, std::nullopt};
    // A third of two lines is less than one whole line, so the edit is not counted although it
    // comes last. The handoff names a.ts, so counting it would give a result that is not void.
    EXPECT_TRUE(
        Checks::c2Coverage(document, lines, "/repo", std::nullopt, 5, testing::HomeFileSystem("/h"))
            .isVoid);
}

}  // namespace
}  // namespace tolvin
