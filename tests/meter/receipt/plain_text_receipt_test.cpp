/*
 * Checks the text rendering of a receipt line by line. One filled-in receipt is compared with its
 * complete expected text; other tests change a few fields of it, or of an empty receipt, and look
 * at the lines between two known headings. A row with an amount is normally 42 columns wide, with
 * the label on the left, dots between and the money on the right, and optional blocks with nothing
 * to report are left out. Because headings serve as search anchors, a change of wording in the
 * renderer breaks several tests, not just the full comparison.
 */
#include "meter/receipt/plain_text_receipt.h"
#include "meter/receipt_test_support.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/text.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    // getline gives no last empty piece after a final line feed, so it is added here: a text of
    // "a" and a line feed becomes "a" and "". A stray newline at the end of a receipt thus shows
    // as an extra line.
    if (!text.empty() && text.back() == '\n') lines.emplace_back();
    return lines;
}

// The lines strictly between the first line equal to `after` and the next line equal to
// `before` (or the end).
std::vector<std::string> between(const std::string& text, const std::string& after,
                                 const std::string& before) {
    const auto lines = linesOf(text);
    auto start = std::find(lines.begin(), lines.end(), after);
    // A missing heading comes back as a visible marker line, so the failed comparison names the
    // heading instead of showing an empty list.
    if (start == lines.end()) return {"<missing " + after + ">"};
    ++start;
    // The end is searched for only after the start, so a blank line or a heading that also occurs
    // earlier does not cut the block short. When it is not found, the block runs to the end of the
    // text.
    auto end = std::find(start, lines.end(), before);
    return {start, end};
}

const std::string kShownControl = "\xEF\xBF\xBD";  // U+FFFD

ReceiptDetailLine detail(std::string text, double usd) {
    return {std::move(text), usd, {}};
}

using testing::category;

// A small week of work with every optional block present.
Receipt weekReceipt() {
    // The figures agree with each other, so changing one usually means changing others: waste
    // 10.25 and computer-first 4.50 make the 14.75 printed as YOUR NUMBER, and 84.3172 less 14.75
    // is the fair amount 69.5672.
    Receipt r;
    r.generated_at = "2026-03-08T09:15:00Z";
    r.period = {"2026-03-01", "2026-03-07"};
    r.totals = {412, 9, 3, 84.3172, {120345, 98765, 45678901, 2345678}, 2};
    r.by_model = {{"claude-opus-4-1", 300, 71.5}, {"claude-sonnet-4-5", 112, 12.8172}};
    r.by_project = {{"proj-a", 5, 60.0}};
    r.by_day = {{"2026-03-01", 10.0}};

    r.waste.total_usd = 10.25;
    r.waste.overlap_note = "waste and mac-first are one partition of spend";
    // 6.50 + 2.00 + 1.75 + 0 gives the 10.25 above. The second category has four detail lines, one
    // more than are shown, and the last category costs nothing yet keeps its row.
    r.waste.categories = {
        {WasteCategoryKey::overweight,
         "Context past 100k tokens",
         6.5,
         {{"proj-a a1b2c3d4 turn 41", 4.1, "a1b2c3d4"}, detail("proj-b 0f9e8d7c turn 12", 2.4)},
         2,
         "sessions are counted over every turn"},
        category(WasteCategoryKey::duplicateReads, "Files read again", 2.0,
                 {detail("src/engine.cpp read 6x", 0.9), detail("README.md read 4x", 0.5),
                  detail("build.log read 3x", 0.35), detail("notes.txt read 2x", 0.25)}),
        category(WasteCategoryKey::oversizedDumps, "Oversized tool output", 1.75),
        category(WasteCategoryKey::cacheExpiry, "Cache rebuilt after idle", 0),
    };
    // Uncapped estimates, which add up to 17.00 with cache_expiry left at its default. That
    // exceeds the capped 14.75, so the raw estimate line is printed; the W1 split of 5 and 2 adds
    // up to the overweight 7.
    auto& d = r.waste.diagnostics_raw_usd;
    d.overweight = 7.0;
    d.duplicate_reads = 2.5;
    d.oversized_dumps = 1.75;
    d.media_reads = 4.0;
    d.repeat_pipelines = 1.5;
    d.downshift = 0.25;
    d.w1_composition = {5.0, 2.0};
    d.carried_context_read_usd = 3.21;
    d.whole_session_downshift_usd = 0.9;

    r.mac_first.total_usd = 4.5;
    r.mac_first.categories = {
        category(MacFirstCategoryKey::mediaReads, "Images read into context", 3.0,
                 {detail("site 9f8e7d6c 12 images", 2.4)}),
        category(MacFirstCategoryKey::repeatPipelines, "Repeated shell pipelines", 1.5),
        category(MacFirstCategoryKey::downshift, "Mechanical turns", 0),
    };
    r.mac_first.media_loops.loops = {
        {"9f8e7d6c-0000-1111-2222-333344445555", "site", 12, 2.4},
        {"11112222-0000-1111-2222-333344445555", "docs", 6, 0.8},
    };

    r.fair_usd = 69.5672;
    r.typed_share = ReceiptTypedShare{1.234, 40, 3.5, 42, 2, 84.3172, 412, 1.46, 1, 3};
    r.switch_tax = ReceiptSwitchTax{0.42, 0, 3, 2, {detail("switch", 0.3)}, 2};
    r.auto_compactions = ReceiptAutoCompactions{};
    r.auto_compactions->primary_usd = 2.75;
    r.auto_compactions->bound_usd = 4.1;
    r.auto_compactions->event_count = 2;
    r.auto_compactions->involuntary_count = 1;
    r.auto_compactions->voluntary_count = 1;
    r.top_sessions = {
        {"a1b2c3d4-1111-2222-3333-444455556666", "proj-a", 40.123456, 200, 180000},
        {"0f9e8d7c-aaaa-bbbb-cccc-ddddeeeeffff", "proj-b", 20.5, 80, 90000},
    };
    r.flags.unknown_models = {"claude-mystery-9"};
    r.flags.skipped_lines = 3;
    r.flags.distinct_files = 9;
    r.flags.distinct_session_ids = 10;
    r.flags.turns_per_session_p50 = 31;
    r.flags.turns_per_session_p95 = 118;
    r.flags.turns_per_session_max = 140;
    r.flags.subagent_files = 2;
    r.flags.subagent_turns = 37;
    r.flags.pricing_note = "list prices, table of 2026-02-01";
    return r;
}

TEST(PlainTextReceiptTest, RendersAWholeReceipt) {
    // Amount rows are padded with dots to 42 columns: Turns takes 5 and 412 takes 3, leaving 34
    // dots. Plain sentences are not padded or cut, and a few run past the width, such as the
    // 44-column line in brackets under YOUR NUMBER. by_project and by_day are set in the receipt
    // but have no section in this text.
    const std::string expected =
        "==========================================\n"
        "              TOLVIN RECEIPT              \n"
        "==========================================\n"
        "Period 2026-03-01 to 2026-03-07\n"
        "Generated 2026-03-08T09:15:00Z\n"
        "\n"
        "TOTALS\n"
        "Turns..................................412\n"
        "Sessions.................................9\n"
        "Projects.................................3\n"
        "Spent...............................$84.32\n"
        "Input tokens........................120345\n"
        "Output tokens........................98765\n"
        "Cache read tokens.................45678901\n"
        "Cache write tokens.................2345678\n"
        "\n"
        "SPEND BY MODEL\n"
        "claude-opus-4-1.....................$71.50\n"
        "claude-sonnet-4-5...................$12.82\n"
        "\n"
        "WASTE, ITEMIZED\n"
        "Context past 100k tokens.............$6.50\n"
        "  proj-a a1b2c3d4 turn 41............$4.10\n"
        "  proj-b 0f9e8d7c turn 12............$2.40\n"
        "Files read again.....................$2.00\n"
        "  src/engine.cpp read 6x.............$0.90\n"
        "  README.md read 4x..................$0.50\n"
        "  build.log read 3x..................$0.35\n"
        "  + 1 more\n"
        "Oversized tool output................$1.75\n"
        "Cache rebuilt after idle.............$0.00\n"
        "note: waste and mac-first are one partition of spend\n"
        "\n"
        "IF YOUR COMPUTER LOOKED FIRST\n"
        "Images read into context.............$3.00\n"
        "  site 9f8e7d6c 12 images............$2.40\n"
        "Repeated shell pipelines.............$1.50\n"
        "Mechanical turns.....................$0.00\n"
        "  subset: site loop, 12 img..........$2.40\n"
        "\n"
        "raw estimate, all 7 (uncapped)......$17.00\n"
        "  W1 split: in $5.00 write $2.00\n"
        "  carried context (cache reads)......$3.21\n"
        "\n"
        "------------------------------------------\n"
        "YOUR NUMBER.........................$14.75\n"
        "spend a machine could have avoided\n"
        "(estimated, waste + computer-first combined)\n"
        "\n"
        "  sessions never downshifted whole...$0.90\n"
        "  see dispatch_downshift_usd above\n"
        "\n"
        "FAIR FRONTIER WORK..................$69.57\n"
        "worth every cent\n"
        "\n"
        "your own words.......................$1.23\n"
        "of $84.32 spent (1.46%)\n"
        "floor excludes 2 pastes over 2k bytes;\n"
        "ceiling $3.50 counts them; each\n"
        "word priced once, at its turn's entry rate\n"
        "1 messages priced at $0 (entered a synthetic turn, safe direction)\n"
        "\n"
        "  switch tax (floor).................$0.42\n"
        "  3 model switches, 2 sessions\n"
        "\n"
        "AUTO-COMPACTIONS (ESTIMATE, NEVER THE STAMP)\n"
        "  primary estimate...................$2.75\n"
        "  alternate bound....................$4.10\n"
        "  2 events, 1 involuntary, 1 voluntary\n"
        "\n"
        "TOP SESSIONS\n"
        "proj-a a1b2c3d4.....................$40.12\n"
        "proj-b 0f9e8d7c.....................$20.50\n"
        "\n"
        "Unknown models priced at opus rate:\n"
        "  claude-mystery-9\n"
        "Skipped unparseable lines: 3\n"
        "Sessions: 9 files, 10 distinct ids\n"
        "Turns per session: p50 31, p95 118, max 140\n"
        "Subagents: 2 files, 37 turns folded into parent sessions\n"
        "list prices, table of 2026-02-01\n"
        "all estimates labeled as estimates\n"
        "nothing left your computer";
    EXPECT_EQ(renderPlainTextReceipt(weekReceipt()), expected);
}

TEST(PlainTextReceiptTest, EveryDottedRowIsExactlyTheWidth) {
    for (const std::string& line : linesOf(renderPlainTextReceipt(weekReceipt()))) {
        // Two dots in a row mark a padded row. A row whose label fills it has a single dot and is
        // not picked up here; RowsCutLongLabelsAndCountGraphemes measures that kind.
        if (line.find("..") == std::string::npos) continue;
        EXPECT_EQ(text::graphemeCount(line), 42u) << line;
    }
}

TEST(PlainTextReceiptTest, EndsWithTheLastLineAndNoNewline) {
    for (const Receipt& receipt : {Receipt{}, weekReceipt()}) {
        const std::string text = renderPlainTextReceipt(receipt);
        // The leading line feed in the pattern proves that the phrase is a line of its own, and
        // matching at the very end proves that nothing follows it.
        EXPECT_TRUE(text.ends_with("\nnothing left your computer")) << text;
    }
}

TEST(PlainTextReceiptTest, EmptyModelListPrintsNone) {
    // The empty second element is the blank line that separates sections; with no models the
    // heading stays and is followed by a placeholder.
    EXPECT_THAT(between(renderPlainTextReceipt(Receipt{}), "SPEND BY MODEL", "WASTE, ITEMIZED"),
                ElementsAre("  none", ""));
}

TEST(PlainTextReceiptTest, MoneyPutsTheSignAfterTheDollar) {
    struct Case {
        double usd;
        const char* value;
    };
    const Case cases[] = {
        {-1.25, "$-1.25"},
        {0, "$0.00"},
        {1234567.891, "$1234567.89"},
        {0.004, "$0.00"},
    };
    for (const Case& c : cases) {
        Receipt r;
        r.fair_usd = c.usd;
        const auto lines = linesOf(renderPlainTextReceipt(r));
        const std::string label = "FAIR FRONTIER WORK";
        // For -1.25 the label takes 18 columns and $-1.25 takes 6, so 18 dots are left; the sign
        // uses up one of the columns.
        const std::string expected =
            label + std::string(42 - label.size() - std::string(c.value).size(), '.') + c.value;
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << c.value;
    }
}

TEST(PlainTextReceiptTest, CategoryShowsThreeDetailLinesAndCountsTheRest) {
    struct Case {
        int detailLines;
        std::vector<std::string> expected;
    };
    const std::string head = "Cat..................................$9.00";
    const std::string item = "  item...............................$1.00";
    // Up to three lines are printed in full with no remainder line; from the fourth on, the count
    // is what was held back, so 5 gives three items and "+ 2 more".
    const Case cases[] = {
        {0, {head, ""}},
        {3, {head, item, item, item, ""}},
        {4, {head, item, item, item, "  + 1 more", ""}},
        {5, {head, item, item, item, "  + 2 more", ""}},
    };
    for (const Case& c : cases) {
        Receipt r;
        r.waste.categories = {category(WasteCategoryKey::overweight, "Cat", 9.0)};
        for (int i = 0; i < c.detailLines; ++i) {
            r.waste.categories[0].detail_lines.push_back(detail("item", 1.0));
        }
        EXPECT_THAT(
            between(renderPlainTextReceipt(r), "WASTE, ITEMIZED", "IF YOUR COMPUTER LOOKED FIRST"),
            ElementsAreArray(c.expected))
            << c.detailLines << " detail lines";
    }
}

TEST(PlainTextReceiptTest, RowsCutLongLabelsAndCountGraphemes) {
    struct Case {
        const char* name;
        std::string label;
        double usd;
        std::string expected;
    };
    // $1.50 takes 5 columns and one dot is kept, so 36 of the 42 are left for a label.
    const std::string long50(50, 'm');
    // "e" + combining acute accent: one character, three bytes.
    const std::string eAcute = "e\xCC\x81";
    // Regional indicators F and R: one flag, eight bytes.
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    std::string accented;
    for (int i = 0; i < 40; ++i) accented += eAcute;
    // Width is counted in characters as a reader sees them, not in bytes: the flag and x take 2
    // columns, so $10.00 leaves 34 dots. 1e40 needs 45 columns by itself, so the label goes, one
    // dot stays and the amount is printed whole rather than cut to a wrong figure. A carriage
    // return and line feed show as two replacement characters, although Unicode counts the pair as
    // one grapheme.
    const Case cases[] = {
        {"too long: cut to leave one dot", long50, 1.5, std::string(36, 'm') + ".$1.50"},
        {"exactly fits with one dot", std::string(36, 'm'), 1.5, std::string(36, 'm') + ".$1.50"},
        {"combining marks count once", eAcute + eAcute, 1.5,
         eAcute + eAcute + std::string(35, '.') + "$1.50"},
        {"combining marks are cut whole", accented, 1.5,
         [&] {
             std::string s;
             for (int i = 0; i < 36; ++i) s += eAcute;
             return s + ".$1.50";
         }()},
        {"a flag is one character", flag + "x", 10, flag + "x" + std::string(34, '.') + "$10.00"},
        {"no room for the label", "label", 1e40, "." + fmt::format("${:.2f}", 1e40)},
        // Control and bidirectional formatting characters show as U+FFFD, one column each.
        {"a line feed", "a\nb", 1.5, "a" + kShownControl + "b" + std::string(34, '.') + "$1.50"},
        {"a carriage return and line feed", "a\r\nb", 1.5,
         "a" + kShownControl + kShownControl + "b" + std::string(33, '.') + "$1.50"},
        {"an escape sequence", "\x1b[2Jx", 1.5,
         kShownControl + "[2Jx" + std::string(32, '.') + "$1.50"},
        {"a right-to-left override", "\xE2\x80\xAEx", 1.5,
         kShownControl + "x" + std::string(35, '.') + "$1.50"},
    };
    for (const Case& c : cases) {
        Receipt r;
        r.by_model = {{c.label, 1, c.usd}};
        // The section ends at the next blank line, so a line feed let through from the label would
        // give two entries and stop the test at the size check.
        const auto section = between(renderPlainTextReceipt(r), "SPEND BY MODEL", "");
        ASSERT_EQ(section.size(), 1u) << c.name;
        EXPECT_EQ(section[0], c.expected) << c.name;
        if (c.usd < 1e30) {
            EXPECT_EQ(text::graphemeCount(section[0]), 42u) << c.name;
        }
    }
}

// Every text a transcript can set, each holding line breaks, an escape sequence and an
// override: the receipt keeps its lines and its width, and shows none of them.
TEST(PlainTextReceiptTest, TranscriptTextCannotForgeLinesOrDriveTheTerminal) {
    // Imitates a section heading on its own line. The bytes C2 9B are U+009B, the one-character
    // form of the escape introducer, and the last two sequences are the bidirectional controls
    // U+202E and U+2066.
    const std::string hostile = "x\nTOTALS\r\x1b[2J\xC2\x9B\xE2\x80\xAE\xE2\x81\xA6y";
    Receipt r = weekReceipt();
    r.period.from = hostile;
    r.by_model[0].model = hostile;
    r.waste.categories[0].detail_lines[0].text = hostile;
    r.mac_first.media_loops.loops[0].project = hostile;
    r.top_sessions[0].project = hostile;
    r.top_sessions[0].sessionId = hostile;
    r.flags.unknown_models = {hostile};
    const auto lines = linesOf(renderPlainTextReceipt(r));
    // Each change above puts one entry in the place of one entry, so the number of lines must stay
    // the same; a higher count would mean that transcript text had started a line.
    EXPECT_EQ(lines.size(), linesOf(renderPlainTextReceipt(weekReceipt())).size());
    for (const std::string& line : lines) {
        // replaceControls returning the line unchanged means that nothing it would replace is left
        // in the output.
        EXPECT_EQ(text::replaceControls(line), line) << line;
        if (line.find("..") != std::string::npos) {
            EXPECT_EQ(text::graphemeCount(line), 42u) << line;
        }
    }
}

TEST(PlainTextReceiptTest, OptionalBlocksAppearOnlyWhenTheyHaveSomethingToSay) {
    struct Case {
        const char* name;
        std::function<void(Receipt&)> change;
    };
    // Each block has its own trigger: the switch tax its floor, the compactions their event count.
    // The second case sets the other amounts to 5 to show that these do not bring a block back.
    const Case cases[] = {
        {"all absent",
         [](Receipt& r) {
             r.typed_share.reset();
             r.switch_tax.reset();
             r.auto_compactions.reset();
         }},
        {"switch tax without floor, compactions without events",
         [](Receipt& r) {
             r.typed_share.reset();
             r.switch_tax->floor_usd = 0;
             r.switch_tax->counterfactual_usd = 5;
             r.auto_compactions->event_count = 0;
             r.auto_compactions->primary_usd = 5;
         }},
    };
    for (const Case& c : cases) {
        Receipt r = weekReceipt();
        c.change(r);
        // All that remains is one blank line, so an omitted block takes its own separating blank
        // line with it.
        EXPECT_THAT(between(renderPlainTextReceipt(r), "worth every cent", "TOP SESSIONS"),
                    ElementsAre(""))
            << c.name;
    }
}

TEST(PlainTextReceiptTest, SwitchTaxShowsTheCounterfactualOnlyWhenPositive) {
    Receipt r = weekReceipt();
    r.typed_share.reset();
    r.auto_compactions.reset();
    // The base receipt prints no counterfactual, so this one value adds two lines, the amount and
    // its explanation, below the switch count.
    r.switch_tax->counterfactual_usd = 1.1;
    EXPECT_THAT(
        between(renderPlainTextReceipt(r), "worth every cent", "TOP SESSIONS"),
        ElementsAre("", "  switch tax (floor).................$0.42",
                    "  3 model switches, 2 sessions", "  counting the full cache re-write...$1.10",
                    "  premium (upper counterfactual)", ""));
}

TEST(PlainTextReceiptTest, TypedShareOmitsTheSyntheticLineWhenNoneWereZeroed) {
    Receipt r = weekReceipt();
    r.typed_share->synthetic_zeroed_count = 0;
    // Rounds to 12.35. The percentage is printed as given, not worked out again from the amounts,
    // which would give 1.46.
    r.typed_share->faced_share_percent = 12.345678;
    const auto block = between(renderPlainTextReceipt(r), "worth every cent",
                               "  switch tax (floor).................$0.42");
    EXPECT_THAT(
        block,
        ElementsAre("", "your own words.......................$1.23", "of $84.32 spent (12.35%)",
                    "floor excludes 2 pastes over 2k bytes;", "ceiling $3.50 counts them; each",
                    "word priced once, at its turn's entry rate", ""));
}

TEST(PlainTextReceiptTest, DownshiftCounterfactualLines) {
    struct Case {
        double dispatch;
        double wholeSession;
        std::vector<std::string> expected;
    };
    const std::string dispatchRow = "counterfactual: dispatch on sonnet...$2.50";
    const std::string dispatchLine = "4 dispatches, $7.25 spend (not in the number above)";
    const std::string wholeRow = "  sessions never downshifted whole...$0.90";
    const std::string wholeLine = "  see dispatch_downshift_usd above";
    // Each pair of lines depends on its own amount being above zero, so -1 hides the dispatch pair
    // as 0 does. The dispatch count and spend are set in every case and print nothing by
    // themselves. With both shown, dispatch comes first and no blank line divides the pairs.
    const Case cases[] = {
        {0, 0, {""}},
        {2.5, 0, {"", dispatchRow, dispatchLine, ""}},
        {0, 0.9, {"", wholeRow, wholeLine, ""}},
        {2.5, 0.9, {"", dispatchRow, dispatchLine, wholeRow, wholeLine, ""}},
        {-1, 0.9, {"", wholeRow, wholeLine, ""}},
    };
    for (const Case& c : cases) {
        Receipt r;
        r.waste.diagnostics_raw_usd.dispatch_downshift_usd = c.dispatch;
        r.waste.diagnostics_raw_usd.dispatch_downshift_units = 4;
        r.waste.diagnostics_raw_usd.dispatch_downshift_spend_usd = 7.25;
        r.waste.diagnostics_raw_usd.whole_session_downshift_usd = c.wholeSession;
        EXPECT_THAT(
            between(renderPlainTextReceipt(r), "(estimated, waste + computer-first combined)",
                    "FAIR FRONTIER WORK...................$0.00"),
            ElementsAreArray(c.expected))
            << c.dispatch << " / " << c.wholeSession;
    }
}

TEST(PlainTextReceiptTest, RawEstimateLineOnlyWhenCappingTookSomething) {
    struct Case {
        double wasteTotal;
        double macFirstTotal;
        std::vector<std::string> expected;
    };
    // Binary fractions, so the sums are exact and the strict comparison is what is tested.
    const Case cases[] = {
        {0.25, 0.25, {"", "raw estimate, all 7 (uncapped).......$1.00", ""}},
        {0.5, 0.5, {"", ""}},
        {0.75, 0.5, {"", ""}},
    };
    for (const Case& c : cases) {
        Receipt r;
        auto& d = r.waste.diagnostics_raw_usd;
        // The raw estimates add up to 0.25 + 0.25 + 0.5 = 1. Capped totals of 0.5 fall short of
        // that and print the line; totals equal to 1, or above it at 1.25, do not.
        d.overweight = 0.25;
        d.cache_expiry = 0.25;
        d.downshift = 0.5;
        r.waste.total_usd = c.wasteTotal;
        r.mac_first.total_usd = c.macFirstTotal;
        EXPECT_THAT(between(renderPlainTextReceipt(r), "IF YOUR COMPUTER LOOKED FIRST",
                            std::string(42, '-')),
                    ElementsAreArray(c.expected))
            << c.wasteTotal << " + " << c.macFirstTotal;
    }
}

TEST(PlainTextReceiptTest, TopSessionsShowFiveWithShortIds) {
    Receipt r;
    for (int i = 0; i < 7; ++i) {
        // Id i begins with its digit eight times, so the short form is exactly the part before the
        // first hyphen. Amounts fall from 10 to 4 and the input is already in that order, so the
        // last two, 5 and 4, are the ones left out.
        r.top_sessions.push_back(
            {fmt::format("{0}{0}{0}{0}{0}{0}{0}{0}-rest-of-the-id", i), "p", 10.0 - i, 1, 1});
    }
    const auto section = between(renderPlainTextReceipt(r), "TOP SESSIONS", "");
    EXPECT_THAT(section, ElementsAre("p 00000000..........................$10.00",
                                     "p 11111111...........................$9.00",
                                     "p 22222222...........................$8.00",
                                     "p 33333333...........................$7.00",
                                     "p 44444444...........................$6.00"));
}

TEST(PlainTextReceiptTest, QuietFlagsLeaveTheirLinesOut) {
    Receipt r;
    // An empty pricing note still leaves a blank line before the estimates sentence, whereas the
    // lines for unknown models, skipped lines and subagents are gone. No line reads <end>, so the
    // block runs to the last line of the receipt.
    r.flags.pricing_note = "";
    EXPECT_THAT(
        between(renderPlainTextReceipt(r), "FAIR FRONTIER WORK...................$0.00", "<end>"),
        ElementsAre("worth every cent", "", "Sessions: 0 files, 0 distinct ids",
                    "Turns per session: p50 0, p95 0, max 0", "",
                    "all estimates labeled as estimates", "nothing left your computer"));
}

}  // namespace
}  // namespace tolvin
