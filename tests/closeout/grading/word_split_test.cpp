#include "closeout/grading/word_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

using Words = std::vector<std::string>;

TEST(WordSplitTest, WordsAreRunsBetweenUnicodeWhiteSpace) {
    struct Case {
        std::string text;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\n\r\n  \n", {}},
        {"one\ttwo\n\n\nthree\u00A0four", {"one", "two", "three", "four"}},
        {"a\r\nb", {"a", "b"}},
        {"a\u2028b\u3000c\u0085d\u202Fe\u1680f\u000Bg", {"a", "b", "c", "d", "e", "f", "g"}},
        // Zero-width space is not White_Space, so it stays inside the word.
        {"a\u200Bb c", {"a\u200Bb", "c"}},
        {"  padded,   punct. ", {"padded,", "punct."}},
        // A combining mark after a space belongs to the space's character: still white space.
        {"x \u0301y", {"x", "y"}},
        // A combining mark after a letter stays in its word.
        {"cafe\u0301 ok", {"cafe\u0301", "ok"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WordSplit::words(c.text), c.words) << c.text;
    }
}

TEST(WordSplitTest, HalvesSplitAtHalfTheWordsRejoinedWithSingleSpaces) {
    struct Case {
        std::string text;
        WordSplit::Halves halves;
    };
    const Case cases[] = {
        {"solo", {"solo", "", 1}},
        {"a b", {"a", "b", 2}},
        {"a b c", {"a", "b c", 3}},
        {"a b c d e", {"a b", "c d e", 5}},
        {"a\nb\r\n\r\nc\td", {"a b", "c d", 4}},
        {"   ", {"", "", 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WordSplit::halve(c.text), c.halves) << c.text;
    }
}

}  // namespace
}  // namespace tolvin
