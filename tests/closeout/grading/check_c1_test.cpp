/*
 * Runs the path-existence check over a table of handoff texts and update paths, against real files
 * in a temporary folder. A row becomes a CloseoutDocument, goes to the check with the fixture's
 * root and file system, and the returned CheckResult is compared whole, so the wording of the
 * detail is part of the contract. The root is known only at run time, so expected details carry a
 * placeholder that the fixture expands just before the comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "closeout/grading/checks.h"
#include "closeout/grading/fixture_repo.h"
#include "closeout/grading/printers.h"

namespace tolvin {
namespace {

using testing::FixtureRepo;

struct C1Case {
    const char* label;
    std::string handoff;
    std::vector<std::string> updatePaths;
    bool pass;
    std::string detail;  // "{root}" stands for the repository root
};

CloseoutDocument documentOf(const C1Case& c) {
    CloseoutDocument document{c.handoff, {}, std::nullopt, std::nullopt, std::nullopt};
    // The rationale and patch are fixed fillers; only the path varies between updates.
    for (const std::string& path : c.updatePaths) document.doc_updates.push_back({path, "r", "p"});
    return document;
}

TEST(CheckC1Test, JudgesEveryCitationDirectlyAsAFolderOrByItsTokens) {
    // The name "notes" is a plain file in the repository but a folder in the home. So "- notes/"
    // cites a file as though it were a folder, and "~/notes/plan.md" exists only below the home
    // folder.
    FixtureRepo repo({"src/app/main.ts", "README.md", "docs/", "notes", "a b.ts"},
                     {"notes/plan.md"});
    // Writes beside the repository, not in it: the path is taken from the temporary folder that
    // holds "repo", so "../outside.md" seen from the root reaches this file.
    repo.write("outside.md", "x");
    const std::string kNothing = " (resolves to nothing: empty, '.', './', or a bare directory)";
    // The expected count takes in the cited line plus the tokens it falls back on: "changed
    // src/app/main.ts and README.md" gives 1 + 2 = 3, while a line that resolves directly gives 1.
    // Blank lines and blank update paths count for nothing. Failures are joined with "; ", handoff
    // lines before updates, and a fallback lists just the tokens that were not found. The NUL row
    // joins std::string pieces, because a plain literal would be cut at the NUL.
    const C1Case cases[] = {
        {"no section, no updates",
         "## STATE\nx",
         {},
         false,
         "no paths named in handoff or doc_updates"},
        {"empty section, blank update path",
         "## FILES TOUCHED\n \n",
         {" \t"},
         false,
         "no paths named in handoff or doc_updates"},
        {"no section, existing update path",
         "## STATE\nx",
         {" README.md "},
         true,
         "1 path(s) checked, all exist under root {root}"},
        {"dash, relative path, note",
         "## FILES TOUCHED\n- src/app/main.ts (edited twice)",
         {},
         true,
         "1 path(s) checked, all exist under root {root}"},
        {"line with line and column",
         "## FILES TOUCHED\n* src/app/main.ts:12:4",
         {},
         true,
         "1 path(s) checked, all exist under root {root}"},
        {"folder with trailing slash",
         "## FILES TOUCHED\n- docs/",
         {},
         true,
         "1 path(s) checked, all exist under root {root}"},
        {"file named with trailing slash",
         "## FILES TOUCHED\n- notes/",
         {},
         false,
         "missing: - notes/" + kNothing},
        {"absent folder", "## FILES TOUCHED\n- gone/", {}, false, "missing: - gone/" + kNothing},
        {"a lone dot", "## FILES TOUCHED\n.", {}, false, "missing: ." + kNothing},
        {"free text naming two files",
         "## FILES TOUCHED\nchanged src/app/main.ts and README.md",
         {},
         true,
         "3 path(s) checked, all exist under root {root}"},
        {"free text with a missing file",
         "## FILES TOUCHED\n- gone.ts, README.md",
         {},
         false,
         "missing: - gone.ts, README.md (tokenized fallback missing: gone.ts)"},
        {"token after a tilde",
         "## FILES TOUCHED\nsee ~/notes/plan.md",
         {},
         true,
         "2 path(s) checked, all exist under root {root}"},
        {"home path",
         "## FILES TOUCHED\n- ~/notes/plan.md",
         {},
         true,
         "1 path(s) checked, all exist under root {root}"},
        {"file name with a space",
         "## FILES TOUCHED\n- a b.ts",
         {},
         true,
         "1 path(s) checked, all exist under root {root}"},
        {"dot-dot inside the root",
         "## FILES TOUCHED\n- docs/../README.md",
         {},
         true,
         "1 path(s) checked, all exist under root {root}"},
        // Judged where it resolves, which is outside the root: kept as graded, see PathCanon.
        {"dot-dot out of the root",
         "## FILES TOUCHED\n- ../outside.md",
         {},
         true,
         "1 path(s) checked, all exist under root {root}"},
        {"several reports and an update",
         "## FILES TOUCHED\n- a.ts\n\n- README.md\n- .\n",
         {"docs/missing.md"},
         false,
         "missing: - a.ts (tokenized fallback missing: a.ts); - ." + kNothing +
             "; docs/missing.md (tokenized fallback missing: docs/missing.md)"},
        {"NUL byte names no file",
         std::string("## FILES TOUCHED\n- README.md") + '\0' + "x.ts",
         {},
         false,
         std::string("missing: - README.md") + '\0' + "x.ts (tokenized fallback missing: x.ts)"},
        // "\r" is no space or tab: the direct form fails, the token form finds the file.
        {"CR LF body under an LF heading",
         "## FILES TOUCHED\n- README.md\r\n- docs/\r\n",
         {},
         true,
         "3 path(s) checked, all exist under root {root}"},
        {"CR LF heading is no heading",
         "## FILES TOUCHED\r\n- README.md\r\n",
         {},
         false,
         "no paths named in handoff or doc_updates"},
    };
    for (const C1Case& c : cases) {
        Checks::CheckResult result = Checks::c1PathExistence(documentOf(c), repo.root(), repo.fm());
        // The last field is the void flag: naming no path at all is a plain C1 failure, not a void
        // result.
        EXPECT_EQ(result, (Checks::CheckResult{"C1", c.pass, repo.expand(c.detail), false}))
            << c.label;
    }
}

}  // namespace
}  // namespace tolvin
