#include "meter/ordered_sum.h"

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
    EXPECT_EQ(grew.heldBytes(), sizeof(std::int64_t));
}

}  // namespace
}  // namespace tolvin::testing
