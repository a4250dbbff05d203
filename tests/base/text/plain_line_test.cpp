// Outside text made into one plain line for our own sentences.

#include <gtest/gtest.h>

#include "base/text/plain_line.h"

namespace tolvin {
namespace {

TEST(PlainLineTest, ControlsLineBreaksAndEscapesBecomeSingleSpaces) {
    struct Case {
        const char* name;
        std::string input;
        std::string line;
    };
    const Case cases[] = {
        {"plain", "Not logged in \xC2\xB7 Please run /login", "Not logged in \xC2\xB7 Please run /login"},
        {"newline and tab", "unexpected\n\ttoken", "unexpected token"},
        {"carriage returns and ends", "\r\n  a \r\n b  \n", "a b"},
        {"colour codes", "\x1B[31merror:\x1B[0m bad", "error: bad"},
        {"cut-off escape", "bad \x1B[3", "bad"},
        {"lone escape and bell", "a\x1B" "b\x07" "c", "a b c"},
        {"ill-formed UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"line separator and bidi override", "a\xE2\x80\xA8" "b\xE2\x80\xAE" "c", "a b c"},
        {"nothing but space", " \n\t ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::plainLine(c.input), c.line);
    }
}

TEST(PlainLineTest, TheFirstLineWithTextIsTakenAndLongLinesAreShortened) {
    EXPECT_EQ(text::firstPlainLine("\n  \n\tError: no auth\nat main.js:1\n"), "Error: no auth");
    EXPECT_EQ(text::firstPlainLine("one line"), "one line");
    EXPECT_EQ(text::firstPlainLine("\n\n"), "");
    EXPECT_EQ(text::shortened("abcdef", 6), "abcdef");
    EXPECT_EQ(text::shortened("abc def", 4), "abc\u2026");
}

}  // namespace
}  // namespace tolvin
