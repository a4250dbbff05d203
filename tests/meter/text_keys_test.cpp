#include "meter/text_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvin::testing {
namespace {

// Each text is new once, however the table grew in between: the empty text, texts that differ
// only in their last byte or their length, and enough of them to double the table many times.
// With room made beforehand (too little, enough, or made halfway, after some texts are in),
// as without.
TEST(ArenaTextSetTest, EachTextIsNewExactlyOnce) {
    std::vector<std::string> texts = {"", "a", "aa", "ab", std::string(70000, 'x')};
    for (int k = 0; k < 20000; ++k) texts.push_back("req_" + std::to_string(k));
    for (const std::size_t room : {std::size_t{0}, std::size_t{1000}, texts.size()}) {
        for (const bool halfway : {false, true}) {
            ArenaTextSet set;
            for (std::size_t k = 0; k < texts.size(); ++k) {
                if (k == (halfway ? texts.size() / 2 : 0)) set.reserve(room);
                EXPECT_TRUE(set.insert(texts[k])) << room << " " << texts[k].substr(0, 10);
            }
            for (const std::string& text : texts) EXPECT_FALSE(set.insert(text)) << room;
            EXPECT_EQ(set.size(), texts.size());
        }
    }
}

}  // namespace
}  // namespace tolvin::testing
