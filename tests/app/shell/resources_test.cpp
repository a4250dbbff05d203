/*
 * Checks where the program finds its pages and scripts. The fixture builds two folders that pass
 * as a repository root and one that does not, and the tests pass the environment, source folder
 * and current folder as arguments, so the result does not hang on where the tests run. An
 * installed program and one in a build folder then take different paths through the same
 * resourcePath call.
 */
#include "app/shell/resources.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

class ResourcesTest : public ::testing::Test {
  protected:
    TempDir dir_;
    const FileSystem& fs_ = RealFileSystem::shared();
    // Built from dir_, and sourceFolder_ from this in turn, so the order of these members matters.
    std::string checkout_ = dir_.str() + "/checkout";
    std::string sourceFolder_ = checkout_ + "/src/app/shell";

    void SetUp() override {
        dir_.write("checkout/surfaces/board.html", "");
        dir_.write("checkout/src/app/shell/paths.cpp", "");
        // This tree has only the board page, which is enough for repoRoot to accept it; "empty"
        // lacks it and is refused.
        dir_.write("other/surfaces/board.html", "");
        dir_.write("empty/x", "");
    }
};

TEST_F(ResourcesTest, RepoRootPrefersAValidEnvironmentFolderThenBuildFolderThenCurrent) {
    const std::string other = dir_.str() + "/other";
    const std::string empty = dir_.str() + "/empty";
    EXPECT_EQ(Paths::repoRoot({{"ZEMBER_REPO_ROOT", other}}, fs_, sourceFolder_, ""), other);
    // A named folder that is no root is passed over, and the search goes on from the source
    // folder.
    EXPECT_EQ(Paths::repoRoot({{"ZEMBER_REPO_ROOT", empty}}, fs_, sourceFolder_, ""), checkout_);
    EXPECT_EQ(Paths::repoRoot({}, fs_, sourceFolder_, other), checkout_);
    EXPECT_EQ(Paths::repoRoot({}, fs_, empty, other), other);
    EXPECT_EQ(Paths::repoRoot({}, fs_, empty, empty), std::nullopt);
}

TEST_F(ResourcesTest, RepoRootLooksAtMostEightFoldersUp) {
    dir_.write("checkout/a/b/c/d/e/f/g/x", "");
    dir_.write("checkout/a/b/c/d/e/f/g/h/x", "");
    // The start folder counts as one of the eight: g, f, e, d, c, b, a and then checkout is the
    // eighth. Starting from h makes checkout the ninth, which is not reached.
    EXPECT_EQ(Paths::repoRoot({}, fs_, checkout_ + "/a/b/c/d/e/f/g", ""), checkout_);
    EXPECT_EQ(Paths::repoRoot({}, fs_, checkout_ + "/a/b/c/d/e/f/g/h", ""), std::nullopt);
}

TEST_F(ResourcesTest, AnInstalledProgramUsesOnlyItsResourceFolder) {
    dir_.write("usr/bin/tolvin", "");
    dir_.write("usr/share/tolvin/surfaces/board.html", "");
    const auto installed = InstallLayout::of(dir_.str() + "/usr/bin/tolvin", fs_);
    const Paths::Environment env{{"ZEMBER_REPO_ROOT", checkout_}};
    EXPECT_EQ(Paths::resourcePath(Paths::kBoardPage, installed, env, fs_),
              dir_.str() + "/usr/share/tolvin/surfaces/board.html");
    // Missing from the installation: never taken from a checkout, even one named outright.
    EXPECT_EQ(Paths::resourcePath(Paths::kRelaunchScript, installed, env, fs_), std::nullopt);
}

TEST_F(ResourcesTest, ABuildFolderProgramUsesTheCheckoutWithoutTestingTheFile) {
    // Nothing is written under build, so no resource folder goes with this program path.
    const auto notInstalled = InstallLayout::of(dir_.str() + "/build/tolvin", fs_);
    const Paths::Environment env{{"ZEMBER_REPO_ROOT", checkout_}};
    EXPECT_EQ(Paths::resourcePath(Paths::kBoardPage, notInstalled, env, fs_),
              checkout_ + "/surfaces/board.html");
    // The fixture never creates statement.html, yet its path comes back, so a caller has to handle
    // a file that is not there.
    EXPECT_EQ(Paths::resourcePath(Paths::kStatementPage, notInstalled, env, fs_),
              checkout_ + "/surfaces/statement.html");
    EXPECT_EQ(Paths::resourcePath(Paths::kRelaunchScript, notInstalled, env, fs_),
              checkout_ + "/src/platform/shell/resources/tolvin-resurrect.sh");
}

}  // namespace
}  // namespace tolvin::shellapp
