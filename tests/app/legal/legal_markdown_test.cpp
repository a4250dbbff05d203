#include "app/legal/legal_markdown.h"

#include <gtest/gtest.h>

namespace tolvin::shellapp {
namespace {

using Kind = LegalBlockKind;

std::vector<LegalRun> render(std::string_view markdown) {
    auto runs = LegalMarkdownRenderer::render(markdown);
    EXPECT_TRUE(runs.has_value()) << markdown;
    return runs.value_or(std::vector<LegalRun>{});
}

TEST(LegalMarkdown, BlocksAreJoinedByOneLineFeedAndStyledByKind) {
    const auto runs = render("# Terms\n\nFirst paragraph\ngoes on.\n\nSecond one.\n\n### Small\n");
    EXPECT_EQ(LegalMarkdownRenderer::plainText(runs),
              "Terms\nFirst paragraph goes on.\nSecond one.\nSmall");
    ASSERT_EQ(runs.size(), 9u);
    EXPECT_EQ(runs[0], (LegalRun{"Terms", Kind::title}));
    EXPECT_EQ(runs[1], (LegalRun{"\n", Kind::separator}));
    EXPECT_EQ(runs[2].kind, Kind::body);
    EXPECT_EQ(runs.back(), (LegalRun{"Small", Kind::heading}));
}

TEST(LegalMarkdown, ListItemsStartWithTheirNumberOrABullet) {
    struct Case {
        const char* markdown;
        const char* text;
    };
    const Case cases[] = {
        {"1. one\n2. two\n", "1.\u2002one\n2.\u2002two"},
        {"3. three\n4. four\n", "3.\u2002three\n4.\u2002four"},
        {"- apple\n- pear\n", "\u2022\u2002apple\n\u2022\u2002pear"},
        // A loose list: each item's paragraph is its block.
        {"- apple\n\n- pear\n", "\u2022\u2002apple\n\u2022\u2002pear"},
        // Nested under an ordered item: the outer item's number, as any enclosing list is ordered.
        {"1. outer\n   - inner\n2. next\n", "1.\u2002outer\n1.\u2002inner\n2.\u2002next"},
    };
    for (const auto& c : cases) {
        const auto runs = render(c.markdown);
        EXPECT_EQ(LegalMarkdownRenderer::plainText(runs), c.text) << c.markdown;
        for (const auto& run : runs) {
            if (run.kind != Kind::separator) {
                EXPECT_EQ(run.kind, Kind::listItem) << c.markdown;
            }
        }
    }
}

TEST(LegalMarkdown, EmphasisTouchesOnlyItsWordsAndLinksKeepTheirText) {
    const auto runs = render(
        "plain *soft* and **hard** and ***both***, see [the site](https://example.com) "
        "and `code` &amp; ~~gone~~ <b>raw</b>");
    EXPECT_EQ(LegalMarkdownRenderer::plainText(runs),
              "plain soft and hard and both, see the site and code & gone <b>raw</b>");
    auto find = [&](const char* text) {
        for (const auto& run : runs) {
            if (run.text == text) return run;
        }
        ADD_FAILURE() << "no run " << text;
        return LegalRun{};
    };
    EXPECT_EQ(find("plain "), (LegalRun{"plain ", Kind::body, false, false}));
    EXPECT_EQ(find("soft"), (LegalRun{"soft", Kind::body, true, false}));
    EXPECT_EQ(find("hard"), (LegalRun{"hard", Kind::body, false, true}));
    EXPECT_EQ(find("both"), (LegalRun{"both", Kind::body, true, true}));
    EXPECT_EQ(find("the site"), (LegalRun{"the site", Kind::body, false, false}));
}

TEST(LegalMarkdown, EmptyAndOddInputRenderWithoutFailing) {
    EXPECT_EQ(render(""), std::vector<LegalRun>{});
    constexpr char kOdd[] = "&#169; &#x41; &bogus; &#0; a\0b";
    EXPECT_EQ(LegalMarkdownRenderer::plainText(render(std::string_view(kOdd, sizeof kOdd - 1))),
              "\u00A9 A &bogus; \uFFFD a\uFFFDb");
}

}  // namespace
}  // namespace tolvin::shellapp
