#include "meter/session/ordered_sum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tolvin::testing {
namespace {

// Dollar amounts like a pass's: prices per million tokens times token counts, of many sizes.
std::vector<double> dollarTerms(std::mt19937_64& random, std::size_t count) {
    static const double rates[] = {0.3, 0.8, 1.25, 3.0, 3.75, 15.0, 18.75, 75.0};
    std::vector<double> terms;
    for (std::size_t i = 0; i < count; ++i) {
        const double tokens = static_cast<double>(random() % 200000);
        const double sign = random() % 7 == 0 ? -1 : 1;  // a later line of a turn lowers it
        terms.push_back(sign * rates[random() % 8] * tokens / 1e6);
    }
    return terms;
}

// Chats' sums added term by term end where adding every term in turn ends, to the last bit,
// where adding each chat's subtotal does not.
TEST(OrderedSumTest, ChatsAddedTermByTermEndAsEveryTermInTurn) {
    std::mt19937_64 random(7);
    int subtotalsDiffered = 0;
    for (int pass = 0; pass < 200; ++pass) {
        double inTurn = 0;
        double bySubtotals = 0;
        DollarSum byChats;
        for (int chat = 0; chat < 5; ++chat) {
            DollarSum chatSum;
            for (double term : dollarTerms(random, 1 + random() % 40)) {
                inTurn += term;
                chatSum += term;
            }
            byChats.addTermsOf(chatSum);
            bySubtotals += chatSum.value();
        }
        ASSERT_EQ(byChats.value(), inTurn) << "pass " << pass;
        subtotalsDiffered += bySubtotals != inTurn;
    }
    EXPECT_GT(subtotalsDiffered, 0);
}

// Token counts saturate at every step, so a chat that overflows and then falls back gives what
// it gave line by line.
TEST(OrderedSumTest, TokenCountsSaturateTermByTerm) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    TokenSum pass = kMax - 10;
    TokenSum chat;
    chat += 100;
    chat += -50;
    pass.addTermsOf(chat);
    EXPECT_EQ(pass.value(), kMax - 50);
}

// A kept chat's counts that only grew are kept as their total: added to any pass's count, low,
// negative or near the largest value, they end where their terms one by one do. Counts that
// fell on the way, or reached the largest value, keep their terms.
TEST(OrderedSumTest, AKeptCountEndsWhereItsTermsDo) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::vector<std::int64_t>> chats = {
        {},
        {5, 0, 7},
        {kMax - 3, 2},
        {kMax - 3, 2, 9},  // reaches the largest value
        {kMax, 1},
        {100, -50, 20},  // fell on the way
        {-5},
    };
    const std::int64_t passes[] = {0, 12, -40, kMin, kMin + 3, kMax - 10, kMax};
    for (std::size_t c = 0; c < chats.size(); ++c) {
        TokenSum kept;
        for (std::int64_t term : chats[c]) kept += term;
        const TokenSum asMetered = kept;
        kept.shrinkToFit();
        for (std::int64_t start : passes) {
            TokenSum byTerms = start;
            byTerms.addTermsOf(asMetered);
            TokenSum byKept = start;
            byKept.addTermsOf(kept);
            EXPECT_EQ(byKept.value(), byTerms.value()) << "chat " << c << " pass " << start;
        }
    }
    TokenSum grew;
    for (int k = 0; k < 1000; ++k) grew += k;
    grew.shrinkToFit();
    EXPECT_EQ(grew.heldBytes(), 0U);
}

// Chats of counts, mostly positive, some zero or negative, some near the cap, added to passes
// that start anywhere: term by term or all at once, a pass ends where adding every term in turn
// ends.
TEST(OrderedSumTest, TokenChatsAddedTermByTermEndAsEveryTermInTurn) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::int64_t starts[] = {0, -1000, kMax - 500, kMin + 500, kMin};
    const std::int64_t large[] = {kMax, kMax / 2, kMax - 100, kMin, kMin / 2};
    std::mt19937_64 random(11);
    for (int pass = 0; pass < 400; ++pass) {
        const std::int64_t start = starts[pass % 5];
        std::int64_t inTurn = start;
        TokenSum byChats = start;
        for (int chat = 0; chat < 4; ++chat) {
            TokenSum chatSum;
            for (std::uint64_t k = random() % 12; k > 0; --k) {
                const std::uint64_t pick = random() % 20;
                std::int64_t term = static_cast<std::int64_t>(random() % 1000);
                if (pick == 0) term = -term;
                if (pick == 1) term = 0;
                if (pick == 2) term = large[random() % 5];
                inTurn = addSaturating(inTurn, term);
                chatSum += term;
            }
            byChats.addTermsOf(chatSum);
        }
        ASSERT_EQ(byChats.value(), inTurn) << "pass " << pass;
    }
}

}  // namespace
}  // namespace tolvin::testing
