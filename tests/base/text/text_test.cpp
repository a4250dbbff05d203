#include "base/text/text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/display_text.h"

namespace tolvin {
namespace {

// Spelled out as bytes so the cases do not depend on how the source file is saved.
const std::string kEAcute = "\xC3\xA9";       // U+00E9
const std::string kEPlusAcute = "e\xCC\x81";  // e + U+0301
const std::string kFamily =                   // man ZWJ woman ZWJ girl
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";       // regional indicators F R
const std::string kThumbDark = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBF";  // thumbs up + skin tone
const std::string kIdeographicSpace = "\xE3\x80\x80";               // U+3000
const std::string kNoBreakSpace = "\xC2\xA0";                       // U+00A0
const std::string kNextLine = "\xC2\x85";                           // U+0085
const std::string kLineSeparator = "\xE2\x80\xA8";                  // U+2028
const std::string kParagraphSeparator = "\xE2\x80\xA9";             // U+2029
const std::string kZeroWidthSpace = "\xE2\x80\x8B";                 // U+200B, not white space
const std::string kReplacement = "\xEF\xBF\xBD";                    // U+FFFD

TEST(TextTest, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},
        {"\r\n\r\n", 2},
        {"\n\r", 2},
        {kEAcute, 1},
        {kEPlusAcute, 1},
        {"a" + kEPlusAcute + "\xCC\xA3" + "b", 3},  // two combining marks on one base
        {kFamily, 1},
        {kFamily + "x" + kFamily, 3},
        {kFlag, 1},
        {kFlag + kFlag, 2},
        {kThumbDark, 1},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", 2},  // two CJK ideographs
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::graphemeCount(c.text), c.count) << c.text;
    }
}

TEST(TextTest, PrefixNeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string prefix;
    };
    const Case cases[] = {
        {"hello", 0, ""},
        {"hello", 2, "he"},
        {"hi", 5, "hi"},
        {"", 3, ""},
        {"a\r\nb", 2, "a\r\n"},
        {kEPlusAcute + "x", 1, kEPlusAcute},
        {kFamily + kFamily, 1, kFamily},
        {"a" + kFlag + "b", 2, "a" + kFlag},
        {kThumbDark + "!", 1, kThumbDark},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::graphemePrefix(c.text, c.count), c.prefix) << c.text << " / " << c.count;
    }
}

TEST(TextTest, TrimsTheTwoCharacterSets) {
    struct Case {
        std::string text;
        std::string spacesAndTabs;
        std::string whitespaceAndNewlines;
    };
    const std::string allSpaces = " \t" + kIdeographicSpace + kNoBreakSpace;
    const std::string allNewlines =
        "\n\r\x0B\x0C" + kNextLine + kLineSeparator + kParagraphSeparator;
    const Case cases[] = {
        {"", "", ""},
        {"  x  ", "x", "x"},
        {allSpaces + "a b" + allSpaces, "a b", "a b"},
        {"\tx\n", "x\n", "x"},
        {"\n x \n", "\n x \n", "x"},
        {allNewlines + allSpaces + "x" + allSpaces + allNewlines,
         allNewlines + allSpaces + "x" + allSpaces + allNewlines, "x"},
        {" " + kNextLine + " x", kNextLine + " x", "x"},
        {kZeroWidthSpace + "x" + kZeroWidthSpace, kZeroWidthSpace + "x" + kZeroWidthSpace,
         kZeroWidthSpace + "x" + kZeroWidthSpace},
        {" \t\n ", "\n", ""},
        {"x  y", "x  y", "x  y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trimSpacesAndTabs(c.text), c.spacesAndTabs) << c.text;
        EXPECT_EQ(text::trimWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines) << c.text;
    }
}

TEST(TextTest, StandardOrderComparesComposedScalarValues) {
    EXPECT_EQ(text::compareStandard(kEAcute, kEPlusAcute), 0);
    EXPECT_EQ(text::compareStandard("caf" + kEAcute, "caf" + kEPlusAcute), 0);
    EXPECT_EQ(text::compareStandard("\xE2\x84\xAB", "\xC3\x85"), 0);  // Angstrom sign vs A-ring
    EXPECT_EQ(text::toNFC(kEPlusAcute), kEAcute);

    // Each pair in ascending order.
    const std::pair<std::string, std::string> ascending[] = {
        {"", "a"},
        {"Z", "a"},  // by scalar value, not letter case or locale
        {"a", "ab"},
        {"e", kEPlusAcute},
        {"f", kEPlusAcute},  // e + U+0301 composes to U+00E9, which comes after "f"
        {"z", kEAcute},
        {kEAcute, "\xC3\xAA"},  // U+00E9 < U+00EA
        // U+FF21 before U+1F600: UTF-16 code unit order would put the emoji's surrogates first.
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [low, high] : ascending) {
        EXPECT_LT(text::compareStandard(low, high), 0) << low << " < " << high;
        EXPECT_GT(text::compareStandard(high, low), 0) << high << " > " << low;
        EXPECT_TRUE(text::lessStandard(low, high));
        EXPECT_FALSE(text::lessStandard(high, low));
    }
}

TEST(TextTest, RepairReplacesEachMaximalSubpart) {
    const std::string r = kReplacement;
    struct Case {
        std::string bytes;
        std::string repaired;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {kEAcute + kFamily, kEAcute + kFamily},
        {"x\xFF\xFEy", "x" + r + r + "y"},
        {"a\xC3", "a" + r},  // truncated two-byte sequence
        {"\xE2\x82", r},     // truncated three-byte sequence: one subpart
        {"\xE2\x82x", r + "x"},
        {"\xF0\x9F\x98", r},  // truncated four-byte sequence
        {"\xF0\x9F\x98"
         "a",
         r + "a"},
        {"\xC0\xAF", r + r},                  // overlong: C0 never starts a sequence
        {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},          // an encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\x80\x80", r + r},                  // lone continuation bytes
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::repairUtf8(c.bytes), c.repaired) << c.bytes;
        EXPECT_TRUE(text::isValidUtf8(text::repairUtf8(c.bytes)));
        EXPECT_EQ(text::isValidUtf8(c.bytes), c.bytes == c.repaired) << c.bytes;
    }
}

}  // namespace

// What a transcript could use to forge a line of a printed receipt or drive the terminal.
TEST(TextTest, ReplaceControlsLeavesOneHarmlessCharacterEach) {
    const std::string r = kReplacement;
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"claude-opus-5", "claude-opus-5"},
        {kEAcute + kFamily + " ~!", kEAcute + kFamily + " ~!"},
        {"a\nTOTAL....$0.00", "a" + r + "TOTAL....$0.00"},
        {"a\r\nb", "a" + r + r + "b"},
        {"\x1b[2J\x1b]0;title\x07", r + "[2J" + r + "]0;title" + r},
        {"tab\there", "tab" + r + "here"},
        {std::string("nul\0", 4) + "\x7f", "nul" + r + r},
        {"\xC2\x85\xC2\x9B"
         "c",
         r + r + "c"},  // C1: next line, control sequence introducer
        // Overrides, embeddings, isolates and marks.
        {"\xE2\x80\xAE"
         "cod.exe",
         r + "cod.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAC\xE2\x81\xA6\xE2\x81\xA9", r + r + r + r},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", r + r + r},
        {kLineSeparator + kParagraphSeparator + kNextLine, r + r + r},
        {"bad\xFF", "bad" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::replaceControls(c.text), c.shown) << c.text;
        EXPECT_EQ(text::replaceControls(c.shown), c.shown) << c.text;
    }
    // Shown in a window, the direction marks stay and everything else is replaced as above.
    const std::string marks = "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C";
    EXPECT_EQ(text::replaceControlsKeepingMarks("a" + marks + "b"), "a" + marks + "b");
    for (const auto& c : cases) {
        if (c.text.find(marks) != std::string::npos) continue;
        EXPECT_EQ(text::replaceControlsKeepingMarks(c.text), c.shown) << c.text;
    }
    // Every embedding, override (U+202A to U+202E) and isolate (U+2066 to U+2069).
    for (const char* control :
         {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
          "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"}) {
        EXPECT_EQ(text::replaceControlsKeepingMarks(std::string("\xD7\x90") + control + marks),
                  "\xD7\x90" + r + marks)
            << control;
    }
}
}  // namespace tolvin

namespace tolvin {
namespace {

// graphemeCount cuts mostly-ASCII text at ASCII pairs and asks ICU only about the rest; the
// count must be what ICU gives for the whole text, whatever surrounds the non-ASCII parts.
TEST(GraphemeCountTest, MatchesWholeTextSegmentation) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"plain ascii", 11},
        {"a\r\nb", 3},
        {"\r\n\r\n", 2},
        {"e\xCC\x81x", 2},                   // e + combining acute, then x
        {"ab\xCC\x81\xCC\x82" "cd", 4},      // two marks on b
        {"\r\n\xCC\x81", 2},                 // a mark after CR LF stands alone
        {"x\xE2\x80\x8Dy", 2},               // ZWJ extends x; y is its own
        {"\xD8\x80" "12", 2},                // U+0600 prepends to the digit after it
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB ok", 4},  // woman technologist, space, o, k
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", 2},               // a flag, then !
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(text::graphemeCount(input), expected) << input;
    }
}

}  // namespace
}  // namespace tolvin
