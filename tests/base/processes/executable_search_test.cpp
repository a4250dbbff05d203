#include "base/processes/executable_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class ExecutableSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        first = makeFolder("first");
        second = makeFolder("second");
        makeFile(second + "/tool", fs::perms::owner_all);
        makeFile(first + "/plain", fs::perms::owner_read | fs::perms::owner_write);
        makeFile(second + "/plain", fs::perms::owner_all);
        fs::create_directories(first + "/folder");
        makeFile(second + "/folder", fs::perms::owner_all);
        // A relative entry that would match if the search looked at the current folder.
        makeFile(dir.str() + "/here", fs::perms::owner_all);
    }

    std::string makeFolder(const std::string& name) {
        fs::create_directories(dir.path() / name);
        return dir.str() + "/" + name;
    }
    void makeFile(const std::string& path, fs::perms perms) {
        fs::create_directories(fs::path(path).parent_path());
        dir.write(fs::path(path).lexically_relative(dir.path()).string(), "#!/bin/sh\n");
        fs::permissions(path, perms);
    }

    TempDir dir;
    std::string first;
    std::string second;
};

TEST_F(ExecutableSearchTest, TakesTheFirstAbsoluteEntryHoldingAnExecutableFile) {
    const std::string path = "relative/bin::.:" + first + ":" + second;
    struct Case {
        const char* name;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"tool", second + "/tool"},
        {"plain", second + "/plain"},    // the first one may not be executed
        {"folder", second + "/folder"},  // a folder is not a program
        {"missing", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"second/tool", std::nullopt},  // a name with a "/" is a path, not a name
    };
    for (const Case& c : cases) EXPECT_EQ(findExecutableOnPath(c.name, path), c.found) << c.name;
}

TEST_F(ExecutableSearchTest, NeverSearchesRelativeOrEmptyEntries) {
    fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    for (const char* path : {"", ":", ".", "./", "::.", "relative"}) {
        EXPECT_EQ(findExecutableOnPath("here", path), std::nullopt) << path;
    }
    EXPECT_EQ(findExecutableOnPath("here", dir.str()), dir.str() + "/here");
    fs::current_path(previous);
}

}  // namespace
}  // namespace tolvin
