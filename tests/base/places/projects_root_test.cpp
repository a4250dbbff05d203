#include "base/places/projects_root.h"

#include <gtest/gtest.h>

#include <string>

#include "support/home_file_system.h"
#include "support/scoped_env.h"

namespace tolvin {
namespace {

using testing::ScopedEnv;

TEST(ProjectsRootTest, ZemberRootThenTheToolsConfigFolderThenTheHomeFolder) {
    struct Case {
        const char* zemberRoot;
        const char* claudeConfigDir;
        std::string root;
    };
    const Case cases[] = {
        {nullptr, nullptr, "/home/ann/.claude/projects"},
        {"", "", "/home/ann/.claude/projects"},
        {nullptr, "/home/ann/.config/claude", "/home/ann/.config/claude/projects"},
        {nullptr, "/etc/claude/", "/etc/claude/projects"},
        {"/fixtures/root", "/home/ann/.config/claude", "/fixtures/root"},
        {"", "/home/ann/.config/claude", "/home/ann/.config/claude/projects"},
        {"/fixtures/root", nullptr, "/fixtures/root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zemberRoot ? c.zemberRoot : "(unset)") + " " +
                     (c.claudeConfigDir ? c.claudeConfigDir : "(unset)"));
        EXPECT_EQ(ProjectsRoot::resolve(c.zemberRoot, c.claudeConfigDir, "/home/ann"), c.root);
    }
}

TEST(ProjectsRootTest, ReadsTheProcessEnvironment) {
    testing::HomeFileSystem fm("/home/ann");
    ScopedEnv noRoot("ZEMBER_ROOT", nullptr);
    {
        ScopedEnv config("CLAUDE_CONFIG_DIR", "/srv/claude");
        EXPECT_EQ(ProjectsRoot::ofThisProcess(fm), "/srv/claude/projects");
        ScopedEnv root("ZEMBER_ROOT", "/fixtures/root");
        EXPECT_EQ(ProjectsRoot::ofThisProcess(fm, false), "/fixtures/root");
        // An installed program keeps to the folder the claude tool uses.
        EXPECT_EQ(ProjectsRoot::ofThisProcess(fm, true), "/srv/claude/projects");
    }
    ScopedEnv noConfig("CLAUDE_CONFIG_DIR", nullptr);
    EXPECT_EQ(ProjectsRoot::ofThisProcess(fm), "/home/ann/.claude/projects");
}

}  // namespace
}  // namespace tolvin
