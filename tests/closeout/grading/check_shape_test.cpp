/*
 * Covers the checks that judge the form of a handoff: required sections (C3), word bounds and
 * distinct-word ratio (C4), and the rule that joins several results into one verdict. Helpers
 * generate text with an exact number of words, so rows can sit right on a limit and one step past
 * it. Well-formed handoffs come from CloseoutDocument::renderHandoff, while rows with missing
 * headings or CR LF line ends spell out their text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "closeout/grading/checks.h"
#include "closeout/grading/printers.h"
#include "support/home_file_system.h"

namespace tolvin {
namespace {

const testing::HomeFileSystem kHome("/home/u");

// `count` distinct letter-only words ("ba", "ca", ... "bb", ...), separated by single spaces.
std::string distinctWords(std::size_t count, std::string_view separator = " ") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += separator;
        std::size_t n = i;
        // Writes the index in base 24 with the digits b to y, lowest digit first: 0 gives "ba", 23
        // gives "ya", 24 gives "bca". The loop tests at its end so that index 0 still gets a
        // digit.
        do {
            out += static_cast<char>('b' + n % 24);
            n /= 24;
        } while (n > 0);
        // The letter a is not among the digits, so it marks the end of the word. Words must stay
        // letter-only because the ratio counts runs of letters, and a digit would split one.
        out += 'a';
    }
    return out;
}

std::string handoffWith(std::size_t state, std::size_t decisions, std::size_t next,
                        std::string_view files) {
    // A count of 0 still leaves the heading in place, so the check reports that section as empty,
    // not missing.
    return CloseoutDocument::renderHandoff(distinctWords(state), distinctWords(decisions),
                                           distinctWords(next), files);
}

CloseoutDocument documentOf(std::string handoff) {
    return CloseoutDocument{std::move(handoff), {}, std::nullopt, std::nullopt, std::nullopt};
}

TEST(CheckC3Test, SectionsFloorsAndAPathLine) {
    const std::string kNoPathLine =
        "FILES TOUCHED has no valid path line (only empty/'.'/'./'/bare-directory entries)";
    struct Case {
        const char* label;
        std::string handoff;
        bool pass;
        std::string detail;
    };
    // The floor of 25 words is inclusive, and problems are listed in the order STATE, DECISIONS,
    // NEXT, FILES TOUCHED. One line such as "- ghost/file.ts" is enough among dots and bare
    // folders. The last row puts CR LF, U+00A0 and U+2028 between exactly 25 words; a separator
    // not treated as white space would lower the count and fail the row.
    const Case cases[] = {
        {"all at the floor", handoffWith(25, 25, 25, "- a.ts"), true,
         "all four sections present, floors met, FILES TOUCHED has a valid path line"},
        {"one below the floor", handoffWith(25, 24, 25, "- a.ts"), false,
         "DECISIONS too short (24 words, floor 25)"},
        {"empty sections", handoffWith(0, 25, 0, ""), false,
         "empty: STATE; empty: NEXT; empty: FILES TOUCHED"},
        {"path line need not exist, bare folders and dots do not count",
         handoffWith(30, 30, 30, ".\n- src/\n./\n- ghost/file.ts"), true,
         "all four sections present, floors met, FILES TOUCHED has a valid path line"},
        {"only non-path lines", handoffWith(30, 30, 30, ".\n- src/\n  \n./\n~\n(edited)"), false,
         kNoPathLine},
        {"no headings at all", "just some prose without sections", false,
         "missing: STATE; missing: DECISIONS; missing: NEXT; missing: FILES TOUCHED"},
        {"missing and short together",
         "## STATE\n" + distinctWords(3) + "\n## NEXT\n" + distinctWords(25) +
             "\n## FILES TOUCHED\n- ok.ts",
         false, "STATE too short (3 words, floor 25); missing: DECISIONS"},
        {"CR LF headings are not headings",
         "## STATE\r\n" + distinctWords(30) + "\r\n## DECISIONS\r\n" + distinctWords(30) +
             "\r\n## NEXT\r\n" + distinctWords(30) + "\r\n## FILES TOUCHED\r\n- a.ts\r\n",
         false, "missing: STATE; missing: DECISIONS; missing: NEXT; missing: FILES TOUCHED"},
        {"CR LF inside bodies under LF headings",
         "## STATE\n" + distinctWords(25, "\r\n") + "\n## DECISIONS\n" +
             distinctWords(25, "\u00A0") + "\n## NEXT\n" + distinctWords(25, "\u2028") +
             "\n## FILES TOUCHED\n- a.ts\r\n",
         true, "all four sections present, floors met, FILES TOUCHED has a valid path line"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Checks::c3Schema(documentOf(c.handoff), "/repo", kHome),
                  (Checks::CheckResult{"C3", c.pass, c.detail, false}))
            << c.label;
    }
}

TEST(CheckC4Test, WordBoundsAreInclusiveAndTheRatioHasAFloor) {
    struct Case {
        std::string handoff;
        std::int64_t min;
        std::int64_t max;
        double floor;
        bool pass;
        std::string detail;
    };
    // Three distinct words of ten give 0.300 and meet a floor of 0.3; two give 0.200 and fail.
    // Empty text satisfies bounds of 0-0 but has ratio 0, so it fails on the ratio alone. The
    // ratio is printed with three decimals, the floor with as many digits as it needs, hence "1"
    // and "0.6666666666666666".
    const Case cases[] = {
        {distinctWords(199), 200, 2000, 0.3, false,
         "199 words (bounds 200-2000); distinct-word ratio 1.000 (floor 0.3)"},
        {distinctWords(200), 200, 2000, 0.3, true,
         "200 words (bounds 200-2000); distinct-word ratio 1.000 (floor 0.3)"},
        {distinctWords(2000, "\r\n"), 200, 2000, 0.3, true,
         "2000 words (bounds 200-2000); distinct-word ratio 1.000 (floor 0.3)"},
        {distinctWords(2001, "\t"), 200, 2000, 0.3, false,
         "2001 words (bounds 200-2000); distinct-word ratio 1.000 (floor 0.3)"},
        {"ba ca da ba ca da ba ca da ba", 1, 100, 0.3, true,
         "10 words (bounds 1-100); distinct-word ratio 0.300 (floor 0.3)"},
        {"ba ca ba ca ba ca ba ca ba ca", 1, 100, 0.3, false,
         "10 words (bounds 1-100); distinct-word ratio 0.200 (floor 0.3)"},
        {"one two three", 1, 100, 1.0, true,
         "3 words (bounds 1-100); distinct-word ratio 1.000 (floor 1)"},
        {"", 0, 0, 0.125, false, "0 words (bounds 0-0); distinct-word ratio 0.000 (floor 0.125)"},
        {"ba ba ca", 1, 10, 2.0 / 3.0, true,
         "3 words (bounds 1-10); distinct-word ratio 0.667 (floor 0.6666666666666666)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Checks::c4Bounds(documentOf(c.handoff), c.min, c.max, c.floor),
                  (Checks::CheckResult{"C4", c.pass, c.detail, false}))
            << c.detail;
    }
}

TEST(CheckC4Test, DistinctWordRatioCountsLowerCasedLetterRuns) {
    struct Case {
        const char* label;
        std::string text;
        double ratio;
    };
    // The text "don't Don't" splits into don, t, don, t, so 2 distinct runs of 4 give 0.5. Text
    // without letters must give 0, though there is no run to divide by.
    const Case cases[] = {
        {"empty", "", 0.0},
        {"no letters", "123 --- 4.5", 0.0},
        {"a contraction twice, once capitalised", "don't Don't", 0.5},
        {"digits split runs", "abc123abc", 0.5},
        {"canonically equivalent spellings", "\u00E9cole e\u0301cole", 0.5},
        {"lower-casing beyond ASCII", "\u00C9COLE \u00E9cole", 0.5},
        // Full lower-casing maps U+0130 to "i" plus a combining dot, not to a plain "i".
        {"full lower-casing", "\u0130stanbul istanbul", 1.0},
        {"non-Latin letters", "\u0434\u043E\u043C \u0414\u043E\u043C \u043A\u043E\u0442",
         2.0 / 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Checks::distinctWordRatio(c.text), c.ratio) << c.label;
    }
}

TEST(ChecksTest, OverallPassIgnoresVoidResults) {
    using R = Checks::CheckResult;
    const R pass{"C1", true, "", false};
    const R fail{"C3", false, "", false};
    // Its pass flag is false, so a verdict that overlooked the void flag would turn the third row
    // into a failure.
    const R isVoid{"C2", false, "", true};
    struct Case {
        std::vector<R> results;
        bool overall;
    };
    // At least one result that is not void is needed: an empty list and a list holding just a void
    // result do not pass.
    const Case cases[] = {
        {{}, false},
        {{isVoid}, false},
        {{pass, isVoid, pass, pass}, true},
        {{pass, isVoid, fail, pass}, false},
        {{pass, pass, pass, pass}, true},
        {{fail}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Checks::overallPass(c.results), c.overall);
}

}  // namespace
}  // namespace tolvin
