/*
 * Pins down where the application keeps its files, for an installed program and for one run from
 * elsewhere. A scoped home supplies the folders, and most functions also take a base that replaces
 * the default one. The names path is compared with the daemon's own defaults as well, because both
 * programs must agree on that file. The transcript root gets its environment as an argument, so
 * those checks do not depend on the real one.
 */
#include "app/shell/paths.h"

#include <gtest/gtest.h>

#include "daemon/loop/daemon_options.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"

namespace tolvin::shellapp {
namespace {

using testing::ScopedEnv;
using testing::ScopedHome;

TEST(Paths, ApplicationFolderIsUnderXdgDataHomeOrTheGivenBase) {
    ScopedHome home;
    EXPECT_EQ(Paths::applicationSupportDirectory(), home.applicationFolder());
    EXPECT_EQ(Paths::applicationSupportDirectory("/elsewhere"), "/elsewhere");
    {
        // Unset for this block only, which brings out the fallback below the home folder.
        ScopedEnv unset("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(Paths::applicationSupportDirectory(), home.home() + "/.local/share/Tolvin");
    }
    // Asking for the path must not make the folder; only the ensure call below does.
    EXPECT_FALSE(std::filesystem::exists(home.applicationFolder()));
    EXPECT_EQ(Paths::ensureApplicationSupportDirectory(RealFileSystem::shared()),
              home.applicationFolder());
    EXPECT_TRUE(std::filesystem::is_directory(home.applicationFolder()));
}

TEST(Paths, OnlyFourFilesMoveIntoDevOutsideAnInstallation) {
    ScopedHome home;
    const std::string app = home.applicationFolder();
    EXPECT_EQ(Paths::namesJSONPath(true), app + "/names.json");
    EXPECT_EQ(Paths::namesJSONPath(false), app + "/dev/names.json");
    EXPECT_EQ(Paths::hiddenSessionsJSONPath(true), app + "/hidden-sessions.json");
    EXPECT_EQ(Paths::hiddenSessionsJSONPath(false), app + "/dev/hidden-sessions.json");
    // A given base replaces the application folder but not the "dev" step, which still follows the
    // flag.
    EXPECT_EQ(Paths::hiddenSessionsJSONPath(false, "/b"), "/b/dev/hidden-sessions.json");
    EXPECT_EQ(Paths::hiddenSessionsJSONPath(true, "/b"), "/b/hidden-sessions.json");
    EXPECT_EQ(Paths::deskOpenMarkerPath(false), app + "/dev/desk-open.marker");
    EXPECT_EQ(Paths::deliberateQuitMarkerPath(true), app + "/deliberate-quit.marker");
    EXPECT_EQ(Paths::onboardedMarkerPath(), app + "/onboarded.marker");
    EXPECT_EQ(Paths::onboardedMarkerPath("/b"), "/b/onboarded.marker");
    // A test binary is not installed, so the defaults take the "dev" side.
    EXPECT_EQ(Paths::namesJSONPath(), app + "/dev/names.json");
}

TEST(Paths, TheApplicationReadsTheNamesFileWhereItsEngineAndTolvindWriteIt) {
    ScopedHome home;
    std::filesystem::create_directories(home.dir().str() + "/runtime");
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        // The flag goes to both sides, so a change to the "dev" rule on one side alone fails here.
        EXPECT_EQ(Paths::namesJSONPath(installed),
                  DaemonOptions::applicationDefaults("/r", installed).namesPath);
    }
    // tolvind makes the same install test of its own executable as the application.
    EXPECT_EQ(Paths::namesJSONPath(), DaemonOptions::applicationDefaults("/r").namesPath);
}

TEST(Paths, LaunchAgentsFolderIsTheUsersSystemdUnitFolder) {
    ScopedHome home;
    EXPECT_EQ(Paths::launchAgentsDirectory(), home.configHome() + "/systemd/user");
    // A given base is used as it stands, with no "systemd/user" added.
    EXPECT_EQ(Paths::launchAgentsDirectory("/b"), "/b");
}

TEST(Paths, TranscriptRootHonoursZemberRootOnlyOutsideAnInstallation) {
    const std::string home = "/home/u";
    EXPECT_EQ(Paths::transcriptRoot({{"ZEMBER_ROOT", "/fixtures"}}, home, false), "/fixtures");
    // A variable that is set but empty still counts as set, and gives an empty root rather than
    // the default.
    EXPECT_EQ(Paths::transcriptRoot({{"ZEMBER_ROOT", ""}}, home, false), "");
    EXPECT_EQ(Paths::transcriptRoot({{"ZEMBER_ROOT", "/fixtures"}}, home, true),
              "/home/u/.claude/projects");
    EXPECT_EQ(Paths::transcriptRoot({}, home, false), "/home/u/.claude/projects");
    // Unlike ZEMBER_ROOT, this variable is followed in an installation too, with "/projects" added
    // to it.
    EXPECT_EQ(Paths::transcriptRoot({{"CLAUDE_CONFIG_DIR", "/cc"}}, home, true), "/cc/projects");
}

}  // namespace
}  // namespace tolvin::shellapp
