#include "base/places/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files/path_component.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(AppPathsTest, FoldersFollowTheEnvironmentOnlyWhenItNamesAbsolutePaths) {
    TempDir dir;
    const std::string noRunUser = dir.str() + "/none";
    struct Case {
        const char* variable;
        std::string data;
        std::string runtime;
    };
    const Case cases[] = {
        {"/data", "/data/Tolvin", "/data/tolvin"},
        {nullptr, "/home/ann/.local/share/Tolvin", "/tmp/tolvin-1000"},
        {"", "/home/ann/.local/share/Tolvin", "/tmp/tolvin-1000"},
        {"relative/dir", "/home/ann/.local/share/Tolvin", "/tmp/tolvin-1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable == nullptr ? "(unset)" : c.variable);
        EXPECT_EQ(AppPaths::applicationFolder(c.variable, "/home/ann"), c.data);
        EXPECT_EQ(AppPaths::runtimeFolderPath(c.variable, 1000, noRunUser), c.runtime);
    }
}

// A desktop session's process sees XDG_RUNTIME_DIR, one started by cron or a service does
// not; both must find the same lock file and feed.
TEST(AppPathsTest, RuntimeFolderIsTheSameWithAndWithoutTheSessionsVariable) {
    TempDir run;
    const uid_t me = ::geteuid();
    const std::string mine = run.str() + "/" + std::to_string(me);
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    EXPECT_EQ(AppPaths::runtimeFolderPath(mine.c_str(), me, run.str()), mine + "/tolvin");
    EXPECT_EQ(AppPaths::runtimeFolderPath(nullptr, me, run.str()), mine + "/tolvin");
    EXPECT_EQ(AppPaths::runtimeFolderPath("", me, run.str()), mine + "/tolvin");

    // "<base>/<uid>" counts only when it is a folder of that user's.
    const uid_t other = me + 1;
    ASSERT_EQ(::mkdir((run.str() + "/" + std::to_string(other)).c_str(), 0700), 0);
    TempDir linkBase;
    fs::create_directory_symlink(mine, linkBase.path() / std::to_string(me));
    TempDir fileBase;
    fileBase.write(std::to_string(me), "x");
    struct Case {
        const char* name;
        std::string base;
        uid_t uid;
    };
    const Case cases[] = {
        {"another user's folder", run.str(), other},
        {"a symbolic link", linkBase.str(), me},
        {"a plain file", fileBase.str(), me},
        {"nothing there", run.str() + "/none", me},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppPaths::runtimeFolderPath(nullptr, c.uid, c.base),
                  "/tmp/tolvin-" + std::to_string(c.uid));
    }
}

TEST(AppPathsTest, PrivateFolderIsCreatedOrTightenedAndRefusedWhenNotOurs) {
    TempDir dir;
    std::string fresh = dir.str() + "/fresh";
    ASSERT_TRUE(AppPaths::ensurePrivateFolder(fresh));
    EXPECT_EQ(modeOf(fresh), 0700u);

    std::string loose = dir.str() + "/loose";
    ASSERT_EQ(::mkdir(loose.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
    ASSERT_TRUE(AppPaths::ensurePrivateFolder(loose));
    EXPECT_EQ(modeOf(loose), 0700u);

    std::string link = dir.str() + "/link";
    fs::create_directory_symlink(fresh, link);
    std::string why;
    EXPECT_FALSE(AppPaths::ensurePrivateFolder(link, &why));
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;

    std::string file = dir.write("file", "x");
    EXPECT_FALSE(AppPaths::ensurePrivateFolder(file, &why));

    // Someone else's folder, as another local user could pre-create under /tmp. Only a
    // privileged test run can hand a folder to another user.
    if (::geteuid() == 0) {
        std::string foreign = dir.str() + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
        EXPECT_FALSE(AppPaths::ensurePrivateFolder(foreign, &why));
        EXPECT_NE(why.find("another user"), std::string::npos) << why;
    }
}

TEST(AppPathsTest, RuntimeFolderIsMadeInsideTheRuntimeDirectory) {
    TempDir dir;
    ScopedEnv env("XDG_RUNTIME_DIR", dir.str());
    EXPECT_EQ(AppPaths::runtimeFolder(), dir.str() + "/tolvin");
    EXPECT_EQ(modeOf(dir.str() + "/tolvin"), 0700u);

    fs::remove(dir.path() / "tolvin");
    fs::create_directory_symlink(dir.path(), dir.path() / "tolvin");
    EXPECT_EQ(AppPaths::runtimeFolder(), std::nullopt);
}

TEST(AppPathsTest, CreateMissingFoldersMakesEachPrivate) {
    TempDir dir;
    std::string deep = dir.str() + "/a/b/c";
    ASSERT_TRUE(AppPaths::createMissingFolders(deep));
    EXPECT_EQ(modeOf(dir.str() + "/a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_FALSE(AppPaths::createMissingFolders(dir.write("plain", "x") + "/below"));
}

TEST(PathComponentTest, OnlySingleNamedComponentsAreSafe) {
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"0b9c6f1e-3c1d-4c55-9a57-1f0e2d3c4b5a", true},
        {"chat.unreadable-17", true},
        {"..x", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/abs", false},
        {"../up", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSafePathComponent(c.name), c.safe) << c.name;
    }
}

}  // namespace
}  // namespace tolvin
