#include "base/text/text_collation.h"

#include <gtest/gtest.h>

namespace tolvin::text {
namespace {

TEST(TextCollation, IgnoresCaseAndOrdersLettersAlphabetically) {
    EXPECT_EQ(compareLocalizedCaseInsensitive("Api", "api"), 0);
    EXPECT_LT(compareLocalizedCaseInsensitive("alpha", "Beta"), 0);
    EXPECT_GT(compareLocalizedCaseInsensitive("beta", "Alpha"), 0);
    // Plain byte order would put every capital first.
    EXPECT_LT(compareLocalizedCaseInsensitive("zeta", "Zoo"), 0);
    EXPECT_NE(compareLocalizedCaseInsensitive("resume", "résumé"), 0);
}

}  // namespace
}  // namespace tolvin::text
