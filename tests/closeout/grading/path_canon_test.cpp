/*
 * Checks how a path cited in prose becomes an absolute path that can be compared. Canonicalizing
 * strips list markers, notes and line numbers, then resolves the rest against a root or the home
 * folder. Token extraction finds path-like words in free text, and the token set joins the two
 * steps. The last test adds the rule that a result must lie inside the root. The cases need no
 * files on disk, since results depend on the text, the root and a home folder fixed by the test.
 */
#include "closeout/grading/path_canon.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/home_file_system.h"

namespace tolvin {
namespace {

const testing::HomeFileSystem kHome("/home/u");

TEST(PathCanonTest, CanonicalizeStripsMarkersAndAnnotationsAndResolves) {
    struct Case {
        std::string cited;
        std::optional<std::string> canonical;
    };
    // In the first case the marker "- ", the note "(edited 3x)" and the suffix ":42" are removed
    // before the root is put in front. A bullet and then a number both go, as in "+ 3) a.ts", but
    // of two bullets just the first does. "1.foo.md" keeps its "1." because no white space
    // follows. A trailing slash, or nothing left after stripping, gives no path, whereas "a/.."
    // resolves to the root itself.
    const Case cases[] = {
        {"- src/app/main.ts:42 (edited 3x)", "/repo/src/app/main.ts"},
        {"2. ./lib/util.ts", "/repo/lib/util.ts"},
        {"* ././lib/util.ts", "/repo/lib/util.ts"},
        {"+ 3) a.ts", "/repo/a.ts"},
        {"12.\u00A0a.ts", "/repo/a.ts"},
        {"1.foo.md", "/repo/1.foo.md"},
        {"~/notes/plan.md", "/home/u/notes/plan.md"},
        {"- ~/notes/plan.md (home)", "/home/u/notes/plan.md"},
        {"/etc/hosts", "/etc/hosts"},
        {"a/../b.txt", "/repo/b.txt"},
        {"../../../../etc/passwd", "/etc/passwd"},
        {"a//b/./c.txt", "/repo/a/b/c.txt"},
        {"foo.ts (a) (b)", "/repo/foo.ts"},
        {"x (y))", "/repo/x (y))"},
        {"foo(bar", "/repo/foo(bar"},
        {"-- a.ts", "/repo/-- a.ts"},
        {"- - a.ts", "/repo/- a.ts"},
        {"\t- a.ts\u3000", "/repo/a.ts"},
        {"~user/x.ts", "/repo/~user/x.ts"},
        {"a/..", "/repo"},
        {"src/", std::nullopt},
        {"- src/ (folder)", std::nullopt},
        {".", std::nullopt},
        {"/", std::nullopt},
        {"~", std::nullopt},
        {"./", std::nullopt},
        {"", std::nullopt},
        {" \t\u00A0", std::nullopt},
        {"(edited)", std::nullopt},
        {"- (edited)", std::nullopt},
        {":12", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathCanon::canonicalize(c.cited, "/repo", kHome), c.canonical) << c.cited;
        // A trailing slash on the root must not change the result or double the separator.
        EXPECT_EQ(PathCanon::canonicalize(c.cited, "/repo/", kHome), c.canonical) << c.cited;
    }
    EXPECT_EQ(PathCanon::canonicalize("a.ts", "/", kHome), "/a.ts");
    // Going up from the top folder stays there.
    EXPECT_EQ(PathCanon::canonicalize("../a.ts", "/", kHome), "/a.ts");
}

TEST(PathCanonTest, HomeFolderComesFromTheSeam) {
    EXPECT_EQ(PathCanon::canonicalize("~/x.md", "/repo", testing::HomeFileSystem("/h/")),
              "/h/x.md");
    EXPECT_EQ(PathCanon::canonicalize("~/x.md", "/repo", testing::HomeFileSystem("/")), "/x.md");
}

TEST(PathCanonTest, ExtractsPathTokensInOrder) {
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    // A token needs a dot in its last part, so "src/lib" and "dir.v2/file" are skipped, while
    // "release-1.2" gets through on its shape alone. Repeats are kept, a leading "~" is lost, and
    // letters and digits of any script count.
    const Case cases[] = {
        {"edited (Sources/App/main.ts), see README.md. Also release-1.2 and src/lib",
         {"Sources/App/main.ts", "README.md", "release-1.2"}},
        {"...", {}},
        {"a . b", {}},
        {"~/notes/plan.md", {"/notes/plan.md"}},
        {"a.ts a.ts", {"a.ts", "a.ts"}},
        {".gitignore and Makefile", {".gitignore"}},
        {"dir.v2/file", {}},
        {"src/x.ts/", {"src/x.ts/"}},
        {"path:src/a.ts:12", {"src/a.ts"}},
        {"données/résumé.txt", {"données/résumé.txt"}},
        {"cafe\u0301/x.md", {"cafe\u0301/x.md"}},
        {"٣.md", {"٣.md"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathCanon::extractPathTokens(c.text), c.tokens) << c.text;
    }
}

// Extraction drops the tilde, so the original text is consulted to tell a home path from an
// absolute one.
TEST(PathCanonTest, TildeIsPutBackOnlyWhereTheTextHasIt) {
    EXPECT_EQ(PathCanon::tildeReattached("/notes/plan.md", "see ~/notes/plan.md"),
              "~/notes/plan.md");
    EXPECT_EQ(PathCanon::tildeReattached("/notes/plan.md", "see /notes/plan.md"), "/notes/plan.md");
}

TEST(PathCanonTest, CanonicalTokenSetHoldsDistinctResolvedPaths) {
    EXPECT_EQ(
        PathCanon::canonicalTokenSet("a.ts, again a.ts and ./a.ts; also src/", "/repo", kHome),
        (std::set<std::string>{"/repo/a.ts"}));
    // The set does not put the tilde back, so "~/n.md" ends up as "/n.md" and not under the home
    // folder.
    EXPECT_EQ(PathCanon::canonicalTokenSet("~/n.md", "/repo", kHome),
              (std::set<std::string>{"/n.md"}));
}

TEST(PathCanonTest, OnlyPathsInsideTheRootAreConfinedToIt) {
    struct Case {
        std::string cited;
        std::optional<std::string> confined;
    };
    // The check applies to the resolved path: "a/../../b.ts" climbs from /repo/a to /repo to / and
    // ends at /b.ts, outside. "/repository/x.ts" shares the root's letters but not its folder
    // boundary.
    const Case cases[] = {
        {"src/a.ts", "/repo/src/a.ts"},     {"/repo/b.ts", "/repo/b.ts"},
        {"a/../../b.ts", std::nullopt},     {"../repo-other/x.ts", std::nullopt},
        {"/repository/x.ts", std::nullopt}, {"/etc/hosts", std::nullopt},
        {"~/notes/plan.md", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathCanon::canonicalizeWithinRoot(c.cited, "/repo/", kHome), c.confined)
            << c.cited;
    }
    // The root "/" contains any absolute path, so the boundary test must not look for a second
    // slash after it.
    EXPECT_TRUE(PathCanon::isWithinRoot("/anything", "/"));
    EXPECT_FALSE(PathCanon::isWithinRoot("/repo/x", "relative"));
}

}  // namespace
}  // namespace tolvin
