#include "app/shell/login_services.h"

#include <gtest/gtest.h>

namespace tolvin::shellapp {
namespace {

TEST(PgrepPatternEscaping, BackslashBeforeEachOfTheFourteenMetacharacters) {
    EXPECT_EQ(PgrepPatternEscaping::escape("/Applications/Tolvin.app/Contents/MacOS/"),
              "/Applications/Tolvin\\.app/Contents/MacOS/");
    EXPECT_EQ(PgrepPatternEscaping::escape("\\^$.|?*+()[]{}"),
              "\\\\\\^\\$\\.\\|\\?\\*\\+\\(\\)\\[\\]\\{\\}");
    EXPECT_EQ(PgrepPatternEscaping::escape("a&b<c d-e"), "a&b<c d-e");
}

TEST(PgrepPatternEscaping, ExecutablePatternIsAnchoredAtBothEnds) {
    EXPECT_EQ(PgrepPatternEscaping::executablePattern("/opt/t (x)+/bin/tolvin"),
              "^/opt/t \\(x\\)\\+/bin/tolvin( |$)");
    // The process matcher shows a control character of a command line as another character
    // ("?" or a space), so the pattern lets any character stand there.
    EXPECT_EQ(PgrepPatternEscaping::executablePattern("/a\nb\tc\x01"
                                                      "d/tolvin"),
              "^/a.b.c.d/tolvin( |$)");
}

TEST(OperationResult, EqualByCaseAndReason) {
    EXPECT_EQ(OperationResult::success(), OperationResult::success());
    EXPECT_EQ(OperationResult::failed("a"), OperationResult::failed("a"));
    EXPECT_NE(OperationResult::failed("a"), OperationResult::failed("b"));
    EXPECT_NE(OperationResult::failed(""), OperationResult::success());
}

}  // namespace
}  // namespace tolvin::shellapp
