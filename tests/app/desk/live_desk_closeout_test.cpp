#include "app/desk/live_desk_closeout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/home_file_system.h"
#include "support/temp_dir.h"

namespace tolvin::desk {
namespace {

using tolvin::testing::TempDir;

std::string stub(const TempDir& dir, const std::string& relative) {
    const std::string path = dir.write(relative, "#!/bin/sh\nexit 1\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ClaudeExecutableResolverTest, AbsolutePathEntriesInOrderThenTheCommonFolders) {
    TempDir dir;
    tolvin::testing::HomeFileSystem fs(dir.str() + "/home");
    const std::string second = stub(dir, "b/claude");
    stub(dir, "c/claude");
    EXPECT_EQ(ClaudeExecutableResolver::resolve(
                  {{"PATH", dir.str() + "/a::" + dir.str() + "/b:" + dir.str() + "/c"}}, fs),
              second);
    EXPECT_EQ(ClaudeExecutableResolver::commonInstallDirectories(dir.str() + "/home").back(),
              dir.str() + "/home/.local/bin");
    if (access("/usr/local/bin/claude", X_OK) != 0 && access("/usr/bin/claude", X_OK) != 0) {
        // A relative entry is never searched, whatever the current folder holds.
        EXPECT_EQ(ClaudeExecutableResolver::resolve({{"PATH", "b"}}, fs), std::nullopt);
        const std::string local = stub(dir, "home/.local/bin/claude");
        EXPECT_EQ(ClaudeExecutableResolver::resolve({}, fs), local);
    }
}

TEST(LiveDeskCloseoutTest, PrimerWithoutARunnerIsUnavailableAndValveWithoutAStoreAnswersNothing) {
    TempDir dir;
    LiveDeskPrimer primer(dir.str() + "/closeout", [] { return nullptr; });
    EXPECT_EQ(primer.prepareNow("ab12", dir.str() + "/t.jsonl"),
              CloseoutPrimer::Outcome::unavailable());
    LiveDeskValve valve(dir.str() + "/no-claude", dir.str() + "/closeout");
    EXPECT_EQ(valve.trigger("ab12", dir.str() + "/t.jsonl", dir.str(), std::nullopt, std::nullopt),
              std::nullopt);
}

}  // namespace
}  // namespace tolvin::desk
