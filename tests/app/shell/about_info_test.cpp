#include "app/shell/about_info.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

TEST(AboutPanel, VersionAndBuildOptions) {
    struct Case {
        BuildInfo info;
        AboutPanel::Options options;
    };
    const Case cases[] = {
        {{"1.4", "1.4"}, {"tolvin", "1.4", ""}},
        {{"1.4", "212"}, {"tolvin", "1.4", "212"}},
        {{std::nullopt, "212"}, {"tolvin", "0.1.0-dev", "212"}},
        {{"", std::nullopt}, {"tolvin", "0.1.0-dev", ""}},
        {{"0.1.0-dev", "0.1.0-dev"}, {"tolvin", "0.1.0-dev", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AboutPanel::options(c.info), c.options) << c.info.shortVersion.value_or("none");
    }
    EXPECT_EQ(AboutInfo::buildVersion({"1", ""}), "");
}

TEST(AboutPanel, ThisBuildCarriesTheProjectsVersion) {
    EXPECT_EQ(AboutInfo::version(BuildInfo::ofThisBuild()), TOLVIN_PROJECT_VERSION);
    EXPECT_EQ(AboutPanel::options(BuildInfo::ofThisBuild()).version, "") << "no build number";
}

TEST(AboutPanel, CreditsRunsInOrder) {
    using Style = AboutPanel::RunStyle;
    const auto runs = AboutPanel::credits(true);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0], (AboutPanel::CreditsRun{"tolvin", Style::wordmark}));
    EXPECT_EQ(runs[1], (AboutPanel::CreditsRun{"\n\n", Style::plain}));
    EXPECT_EQ(runs[2].text,
              "tolvin has no server, no cloud, and no way to see your chats. the work happens on "
              "your computer.");
    EXPECT_EQ(runs[3], (AboutPanel::CreditsRun{"\n", Style::plain}));
    EXPECT_EQ(runs[4].text,
              "wordmark set in Bespoke Stencil Extrabold (Fontshare, ITF Free Font License).");
    EXPECT_DOUBLE_EQ(AboutPanel::kWordmarkTracking * AboutPanel::kWordmarkPointSize, -0.6);
}

// The wordmark falls back to the system font when its own is not there: no credit for a font
// that is not shown.
TEST(AboutPanel, CreditsNoFontThatIsNotShown) {
    const auto runs = AboutPanel::credits(false);
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& run : runs) EXPECT_EQ(run.text.find("Bespoke"), std::string::npos);
    EXPECT_EQ(runs[2].style, AboutPanel::RunStyle::body);
}

TEST(BespokeFont, FoundOnlyInTheInstalledResourceFolder) {
    TempDir dir;
    dir.write("usr/bin/tolvin", "");
    dir.write("usr/share/tolvin/board.html", "");
    const auto& fs = RealFileSystem::shared();
    const auto layout = InstallLayout::of(dir.str() + "/usr/bin/tolvin", fs);
    EXPECT_EQ(BespokeFont::resourcePath(fs, layout), std::nullopt);
    dir.write("usr/share/tolvin/BespokeStencil-Extrabold.otf", "");
    EXPECT_EQ(BespokeFont::resourcePath(fs, layout),
              dir.str() + "/usr/share/tolvin/BespokeStencil-Extrabold.otf");
    EXPECT_EQ(BespokeFont::resourcePath(fs, InstallLayout::of(dir.str() + "/tolvin", fs)),
              std::nullopt);
}

}  // namespace
}  // namespace tolvin::shellapp
