/*
 * Checks partFolderPaths against a table of transcript paths and roots: a file below the root
 * yields its folders, innermost first, and other paths yield nullopt.
 */
#include "meter/parts/part_folders.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Folders = std::optional<std::vector<std::string>>;

TEST(PartFoldersTest, NamesEachFolderFromTheTranscriptsOwnUpToTheRootAsGiven) {
    struct Case {
        const char* path;
        const char* root;
        Folders folders;
    };
    // The root comes back spelled as given, so "/r/" keeps its slash. "/rp" shares only leading
    // characters with "/r", so the match must end at a folder boundary. An empty, "." or ".."
    // component gives nullopt, as does an empty root.
    const Case cases[] = {
        {"/r/p/s.jsonl", "/r", Folders{{"/r/p", "/r"}}},
        {"/r/p/s/subagents/a/b.jsonl", "/r",
         Folders{{"/r/p/s/subagents/a", "/r/p/s/subagents", "/r/p/s", "/r/p", "/r"}}},
        {"/r/p/s.jsonl", "/r/", Folders{{"/r/p", "/r/"}}},
        {"/p/s.jsonl", "/", Folders{{"/p", "/"}}},
        {"/r/s.jsonl", "/r", Folders{{"/r"}}},
        {"/rp/s.jsonl", "/r", std::nullopt},
        {"/r", "/r", std::nullopt},
        {"/r/", "/r", std::nullopt},
        {"/r/p//s.jsonl", "/r", std::nullopt},
        {"/r/p/./s.jsonl", "/r", std::nullopt},
        {"/r/../s.jsonl", "/r", std::nullopt},
        {"/r/p/s.jsonl", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(partFolderPaths(c.path, c.root), c.folders) << c.path << " below " << c.root;
    }
}

}  // namespace
}  // namespace tolvin
