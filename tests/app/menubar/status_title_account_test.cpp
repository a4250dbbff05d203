// The tray's title of a user who pays per use is today's avoidable spend, read from Claude
// Code's ".claude.json" where Claude Code keeps it: in $CLAUDE_CONFIG_DIR when that is set, as
// its projects and settings are, else in the home folder.

#include <gtest/gtest.h>

#include "app/menubar/status_title.h"
#include "app/shell/claude_account.h"
#include "base/files/file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

// Claude Code's file of a user who signed in with an API key, not a subscription.
constexpr const char* kPayPerUse = R"({"customApiKeyResponses": {"approved": ["k"]}})";

TEST(StatusTitleOfTheAccount, APayPerUseAccountShowsTheSpendWhereverClaudeCodeKeepsItsFile) {
    struct Case {
        const char* what;
        bool fileAtHome;
        bool configFolderSet;
        bool fileInConfigFolder;
        const char* title;
    };
    Feed feed;
    feed.generatedAt = "2026-12-14T20:00:00Z";
    feed.today.avoidableUsd = 7.49;
    for (const Case& c :
         {Case{"at home", true, false, false, "$7.49"},
          Case{"in the config folder", false, true, true, "$7.49"},
          Case{"at home, the config folder set without it", true, true, false, ""}}) {
        const testing::TempDir dir;
        const std::string home = dir.str() + "/home";
        const std::string config = dir.str() + "/config";
        dir.write("home/.keep", "");
        dir.write("config/.keep", "");
        if (c.fileAtHome) dir.write("home/.claude.json", kPayPerUse);
        if (c.fileInConfigFolder) dir.write("config/.claude.json", kPayPerUse);
        const testing::ScopedEnv homeSet("HOME", home.c_str());
        const testing::ScopedEnv configSet("CLAUDE_CONFIG_DIR",
                                           c.configFolderSet ? config.c_str() : nullptr);
        const FileSystem& fs = RealFileSystem::shared();
        const ClaudeAccountInfo account =
            ClaudeAccountReader::read(ClaudeAccountReader::defaultPath(fs), fs);
        const StatusTitle title =
            StatusTitle::compute(feed, CashStateDerivation::isCashState(account), 1.8e9);
        EXPECT_EQ(title.title, c.title) << c.what;
    }
}

}  // namespace
}  // namespace tolvin::shellapp
