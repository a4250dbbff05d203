#include "base/files/line_boundaries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/open_file.h"
#include "support/temp_dir.h"

namespace tolvin::testing {
namespace {

// Line feeds near and past the first small read, and past a whole block, are found from either
// side; none in the searched part gives the search's own bound.
TEST(LineBoundariesTest, FindsTheLineFeedWhereverItIsFromEitherSide) {
    const TempDir dir;
    constexpr std::uint64_t kSize = 200'000;
    for (const std::uint64_t feedAt :
         {0u, 1u, 4'094u, 4'095u, 4'096u, 65'535u, 65'536u, 70'000u, 199'998u, 199'999u}) {
        SCOPED_TRACE(feedAt);
        std::string bytes(kSize, 'x');
        bytes[feedAt] = '\n';
        const OpenFile file(dir.write("f.jsonl", bytes));
        EXPECT_EQ(lineStartAtOrAfter(file.fd(), 1, kSize), feedAt + 1);
        EXPECT_EQ(completeLinesEnd(file.fd(), 0, kSize), feedAt + 1);
        // Searched only on the far side of the feed: not found.
        EXPECT_EQ(lineStartAtOrAfter(file.fd(), feedAt + 2, kSize), kSize);
        EXPECT_EQ(completeLinesEnd(file.fd(), feedAt + 1, kSize), feedAt + 1);
    }
}

}  // namespace
}  // namespace tolvin::testing
