#include "base/text/arena_text_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvin::testing {
namespace {

// Each text is new once, however the table grew in between: the empty text, texts that differ
// only in their last byte or their length, and enough of them to double the table many times.
// With room made beforehand (too little, enough, or made halfway, after some texts are in),
// as without; with room for the texts' bytes too (too little, or a block of huge pages).
TEST(ArenaTextSetTest, EachTextIsNewExactlyOnce) {
    std::vector<std::string> texts = {"", "a", "aa", "ab", std::string(70000, 'x')};
    for (int k = 0; k < 20000; ++k) texts.push_back("req_" + std::to_string(k));
    for (const std::size_t room : {std::size_t{0}, std::size_t{1000}, texts.size()}) {
        for (const bool halfway : {false, true}) {
            for (const std::size_t roomBytes :
                 {std::size_t{0}, std::size_t{100000}, std::size_t{4} << 20}) {
                ArenaTextSet set;
                for (std::size_t k = 0; k < texts.size(); ++k) {
                    if (k == (halfway ? texts.size() / 2 : 0)) set.reserve(room, roomBytes);
                    EXPECT_TRUE(set.insert(texts[k])) << room << " " << texts[k].substr(0, 10);
                }
                for (const std::string& text : texts) EXPECT_FALSE(set.insert(text)) << room;
                EXPECT_EQ(set.size(), texts.size());
            }
        }
    }
}

// Room made for the texts beforehand is one block, which the texts fill before another is
// taken; its bytes stay as stored, also in a block past the size of a huge page.
TEST(ArenaTextSetTest, AnArenaFillsTheRoomMadeForItFirst) {
    for (const std::size_t room : {std::size_t{100000}, std::size_t{3} << 20}) {
        TextArena arena;
        arena.store("before");
        const std::size_t held = arena.heldBytes();
        arena.reserve(room);
        EXPECT_EQ(arena.heldBytes(), held + room);
        std::vector<std::pair<std::string, std::string_view>> stored;
        for (std::size_t bytes = 0; bytes < room + 1000; bytes += 20) {
            const std::string text = "req_" + std::to_string(bytes) + std::string(20, 'z');
            stored.emplace_back(text, arena.store(text));
        }
        EXPECT_GT(arena.heldBytes(), held + room);  // the room filled, another block followed
        for (const auto& [text, view] : stored) ASSERT_EQ(view, text);
        arena.reserve(10);  // what fits the block at hand takes nothing more
        const std::size_t after = arena.heldBytes();
        arena.reserve(10);
        EXPECT_EQ(arena.heldBytes(), after);
    }
}

// Every text comes back once from forEach, from the set, a copy of it and a set moved from it;
// a copy keeps its texts when the first set goes, and either side may grow on its own.
TEST(ArenaTextSetTest, CopiesAndMovesKeepEveryTextOnce) {
    auto texts = [](const ArenaTextSet& set) {
        std::vector<std::string> out;
        set.forEach([&out](std::string_view text) { out.emplace_back(text); });
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::string> all = {""};
    auto original = std::make_unique<ArenaTextSet>();
    original->insert("");
    for (int k = 0; k < 3000; ++k) {
        all.push_back("req_" + std::to_string(k));
        original->insert(all.back());
    }
    std::sort(all.begin(), all.end());
    ArenaTextSet copy = *original;
    EXPECT_EQ(copy, *original);
    EXPECT_TRUE(original->insert("only in the original"));
    EXPECT_NE(copy, *original);
    original.reset();
    EXPECT_EQ(texts(copy), all);
    EXPECT_TRUE(copy.contains("req_2999"));
    EXPECT_FALSE(copy.contains("only in the original"));

    ArenaTextSet moved = std::move(copy);
    EXPECT_EQ(texts(moved), all);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from set is empty
    EXPECT_TRUE(copy.insert("req_0"));
    EXPECT_TRUE(copy.insert(std::string(100000, 'y')));
    EXPECT_EQ(texts(moved), all);
    EXPECT_EQ(copy, (ArenaTextSet{"req_0", std::string(100000, 'y')}));
}

// Sets are equal when they hold the same texts, whatever order they came in.
TEST(ArenaTextSetTest, EqualityIsAboutTheTextsOnly) {
    EXPECT_EQ((ArenaTextSet{"a", "b", ""}), (ArenaTextSet{"", "b", "a"}));
    EXPECT_NE((ArenaTextSet{"a", "b"}), (ArenaTextSet{"a", "c"}));
    EXPECT_NE((ArenaTextSet{"a"}), (ArenaTextSet{"a", ""}));
    EXPECT_EQ(ArenaTextSet{}, ArenaTextSet{});
}

}  // namespace
}  // namespace tolvin::testing
