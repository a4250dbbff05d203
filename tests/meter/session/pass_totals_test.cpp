#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "meter/session/global_aggregator.h"

namespace tolvin::testing {
namespace {

// One turn of a chat: its cost, and the model and day rows it goes to.
struct Turn {
    double usd = 0;
    std::string model;
    std::string day;
    bool inSpent = true;  // false: a row's term the chat's total does not have
};

PassTotals chatOf(const std::vector<Turn>& turns) {
    PassTotals chat;
    for (const Turn& turn : turns) {
        if (turn.inSpent) chat.totalSpent += turn.usd;
        if (!turn.model.empty()) chat.byModel[turn.model].usd += turn.usd;
        if (!turn.day.empty()) chat.byDay[turn.day] += turn.usd;
    }
    return chat;
}

std::vector<std::uint64_t> bitsOf(const PassTotals& pass) {
    std::vector<std::uint64_t> bits = {std::bit_cast<std::uint64_t>(pass.totalSpent.value())};
    for (const auto& [model, row] : pass.byModel) {
        bits.push_back(std::bit_cast<std::uint64_t>(row.usd.value()));
    }
    for (const auto& [day, usd] : pass.byDay)
        bits.push_back(std::bit_cast<std::uint64_t>(usd.value()));
    return bits;
}

// A kept chat's model and day rows keep only the row each term of its total went to, when
// their terms are those of the total shared out; added to a pass, every row ends where the
// rows' own terms end it, to the last bit, whether the rows could be shared out or not.
TEST(PassTotalsTest, AKeptChatsRowsEndWhereTheirOwnTermsDo) {
    const double a = 0.1, b = 1e-7, c = 3.3333333, d = 0.7;
    struct Case {
        const char* what;
        std::vector<Turn> turns;
        bool sharedOut;
    };
    const Case cases[] = {
        {"two models over two days",
         {{a, "m1", "d1"}, {b, "m2", "d1"}, {c, "m1", "d2"}, {d, "m2", "d2"}},
         true},
        {"equal costs in two rows", {{a, "m1", "d1"}, {a, "m2", "d1"}, {b, "m1", "d1"}}, true},
        {"a row's term the total lacks", {{a, "m1", "d1"}, {b, "m1", "d1", false}}, false},
        {"a term of the total in no row", {{a, "m1", "d1"}, {b, "", ""}}, false},
    };
    for (const Case& each : cases) {
        PassTotals whole = chatOf(each.turns);
        PassTotals kept = chatOf(each.turns);
        kept.shrinkToFit();
        EXPECT_EQ(kept.heldBytes() < whole.heldBytes(), each.sharedOut) << each.what;
        for (double start : {0.0, 0.3, 1e6 + 0.1}) {
            PassTotals byWhole;
            PassTotals byKept;
            for (PassTotals* pass : {&byWhole, &byKept}) {
                PassTotals earlier = chatOf({{start, "m1", "d1"}, {start / 3, "m2", "d2"}});
                pass->add(earlier);
            }
            byWhole.add(whole);
            byKept.add(kept);
            EXPECT_EQ(bitsOf(byKept), bitsOf(byWhole)) << each.what << ", start " << start;
        }
    }
}

}  // namespace
}  // namespace tolvin::testing
