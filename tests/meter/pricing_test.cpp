/*
 * Checks through the meter/pricing.h header that dated or versioned Claude model ids resolve to
 * the default table's row with the longest matching key.
 */
#include "meter/pricing.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(PricingTest, ResolvesByLongestPrefix) {
    const PricingTable table = PricingTable::defaultTable();
    EXPECT_EQ(resolveRate("claude-sonnet-5-20260101", table).rate, *table.row("claude-sonnet-5"));
    EXPECT_EQ(resolveRate("claude-sonnet-4", table).rate, *table.row("claude-sonnet"));
    EXPECT_EQ(resolveRate("claude-haiku-4-5", table).rate, *table.row("claude-haiku"));
}

}  // namespace
}  // namespace tolvin
