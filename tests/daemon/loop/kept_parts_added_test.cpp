// A pass published over figures that know their parts: one that failed, and so made none, is set
// aside rather than taken as a history that holds nothing.

#include "daemon/loop/kept_parts_added.h"

#include <gtest/gtest.h>

#include <memory>

namespace tolvin {
namespace {

TEST(KeptPartsAddedTest, APassThatMadeNoPartsIsSetAsideOnlyWhereThePartsAreKnown) {
    TranscriptPart part;
    part.path = "/r/p/a.jsonl";
    part.chat = "a";
    part.folders = {{1, 3}, {1, 2}};
    part.turns = {{7, 25.0, 1786269600}};
    const auto known = std::make_shared<const FigureParts>(FigureParts{"/r", {1, 2}, {part}});
    const struct {
        const char* what;
        std::shared_ptr<const FigureParts> previous;
        bool published;
    } cases[] = {
        {"parts known", known, false},
        {"figures of an earlier version", nullptr, true},
    };
    for (const auto& c : cases) {
        Odometer::Bundle failed;  // as a pass that threw leaves it
        const bool published = Daemon::addKeptParts(failed, c.previous, 1786269700,
                                                    [](const std::string&) { return PathLook{}; });
        EXPECT_EQ(published, c.published) << c.what;
        EXPECT_EQ(failed.lifetimeReceipt.totals.spent_usd, 0) << c.what;
    }
}

}  // namespace
}  // namespace tolvin
