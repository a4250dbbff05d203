#include "daemon/signals/agents_by_model.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using AgentsByModelAggregate::Entry;

struct AggregateCase {
    const char* name;
    std::vector<std::string> labels;
    std::vector<Entry> expected;
};

class AgentsByModelTest : public ::testing::TestWithParam<AggregateCase> {};

TEST_P(AgentsByModelTest, OrdersByCountThenPriceThenNameWithPlaceholdersLast) {
    const PricingTable table = PricingTable::defaultTable();
    EXPECT_EQ(AgentsByModelAggregate::aggregate(GetParam().labels,
                                                AgentsByModelAggregate::exactRowInputPrice(table)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentsByModelTest,
    ::testing::Values(AggregateCase{"CountsFirst",
                                    {"opus", "sonnet", "opus", "pending"},
                                    {{"opus", 2}, {"sonnet", 1}, {"pending", 1}}},
                      AggregateCase{"PlaceholderStaysLast",
                                    {"unrecognized", "unrecognized", "unrecognized", "haiku"},
                                    {{"haiku", 1}, {"unrecognized", 3}}},
                      AggregateCase{"PendingBeforeUnrecognized",
                                    {"unrecognized", "pending", "pending"},
                                    {{"pending", 2}, {"unrecognized", 1}}},
                      AggregateCase{"DearerFirstOnEqualCounts",
                                    {"haiku", "sonnet", "fable", "opus"},
                                    {{"fable", 1}, {"opus", 1}, {"sonnet", 1}, {"haiku", 1}}},
                      AggregateCase{"UnpricedByNameAfterPriced",
                                    {"zeta", "alpha", "haiku"},
                                    {{"haiku", 1}, {"alpha", 1}, {"zeta", 1}}},
                      AggregateCase{"NoLabels", {}, {}}),
    [](const ::testing::TestParamInfo<AggregateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvin
