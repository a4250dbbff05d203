/*
 * Checks how an executable's path decides whether the program counts as installed, and which
 * prefix and resource folder follow from that. Small trees of empty files stand for an
 * installation, a build folder and a lookalike.
 */
#include "app/shell/install_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

TEST(InstallLayout, InstalledOnlyWithBinAndShareTolvinSideBySide) {
    TempDir dir;
    const std::string prefix = dir.str() + "/usr";
    dir.write("usr/bin/tolvin", "");
    dir.write("usr/share/tolvin/board.html", "");
    dir.write("build/tolvin", "");
    dir.write("other/bin/tolvin", "");
    // A plain file under the right name: without it, "other" would pass as an installation.
    dir.write("other/share/tolvin", "not a folder");
    const auto& fs = RealFileSystem::shared();

    const auto installed = InstallLayout::of(prefix + "/bin/tolvin", fs);
    EXPECT_TRUE(installed.isInstalled());
    EXPECT_EQ(installed.prefix, prefix);
    EXPECT_EQ(installed.resourceFolder(), prefix + "/share/tolvin");

    EXPECT_FALSE(InstallLayout::of(dir.str() + "/build/tolvin", fs).isInstalled());
    EXPECT_FALSE(InstallLayout::of(dir.str() + "/other/bin/tolvin", fs).isInstalled());
    EXPECT_FALSE(InstallLayout::of("", fs).isInstalled());
    // A relative path is refused even though it ends in bin/tolvin.
    EXPECT_FALSE(InstallLayout::of("bin/tolvin", fs).isInstalled());
    EXPECT_EQ(InstallLayout::of(dir.str() + "/build/tolvin", fs).resourceFolder(), std::nullopt);
}

// After a package upgrade replaced the running program, the kernel names its executable
// "<path> (deleted)"; the login item and the relaunch agent must still name the path.
TEST(InstallLayout, AProgramReplacedWhileRunningIsTheInstalledPath) {
    TempDir dir;
    const std::string prefix = dir.str() + "/usr";
    dir.write("usr/bin/tolvin", "");
    dir.write("usr/share/tolvin/board.html", "");
    // No file carries the suffixed name here, so the suffix has to be cut off before the folders
    // are looked at.
    const auto layout =
        InstallLayout::of(prefix + "/bin/tolvin (deleted)", RealFileSystem::shared());
    EXPECT_EQ(layout.executablePath, prefix + "/bin/tolvin");
    EXPECT_TRUE(layout.isInstalled());
}

TEST(InstallLayout, ThisTestBinaryIsNotInstalled) {
    const auto layout = InstallLayout::ofThisProcess();
    EXPECT_FALSE(layout.executablePath.empty());
    // The path must be absolute, since a relative one never counts as installed.
    EXPECT_EQ(layout.executablePath.front(), '/');
    EXPECT_FALSE(isInstalled());
}

}  // namespace
}  // namespace tolvin::shellapp
