#include "meter/text_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvin::testing {
namespace {

// Each text is new once, however the table grew in between: the empty text, texts that differ
// only in their last byte or their length, and enough of them to double the table many times.
TEST(ArenaTextSetTest, EachTextIsNewExactlyOnce) {
    std::vector<std::string> texts = {"", "a", "aa", "ab", std::string(70000, 'x')};
    for (int k = 0; k < 20000; ++k) texts.push_back("req_" + std::to_string(k));
    ArenaTextSet set;
    for (const std::string& text : texts) EXPECT_TRUE(set.insert(text)) << text.substr(0, 10);
    for (const std::string& text : texts) EXPECT_FALSE(set.insert(text)) << text.substr(0, 10);
    EXPECT_EQ(set.size(), texts.size());
}

}  // namespace
}  // namespace tolvin::testing
