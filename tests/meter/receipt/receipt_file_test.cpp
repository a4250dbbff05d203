#include "meter/receipt/receipt_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

// The windows show the kept receipt's figures while no feed is read; a receipt that cannot be
// read gives none, never zeros.
TEST(ReceiptFileTest, KeptTotalsOfAReadableReceiptAndNoneOtherwise) {
    const testing::TempDir dir;
    Receipt kept;
    kept.totals.spent_usd = 53.93;
    kept.totals.sessions = 9;
    ReceiptFile::write(kept, dir.str() + "/receipt.json");
    dir.write("damaged.json", R"({"schema": "tolvin.receipt.v1", "totals": 7})");
    dir.write("text.json", "not a receipt");
    const struct {
        const char* file;
        bool read;
    } cases[] = {{"receipt.json", true},
                 {"missing.json", false},
                 {"damaged.json", false},
                 {"text.json", false},
                 {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto totals = ReceiptFile::keptTotals(dir.str() + "/" + c.file);
        ASSERT_EQ(totals.has_value(), c.read);
        if (c.read) EXPECT_EQ(*totals, kept.totals);
    }
}

// A receipt names the projects folder its chats were read from: asked for another folder it
// counts none (a data folder restored beside a fresh projects folder), and one written before
// receipts named their folder is taken as read from whichever is asked. A folder whose name is not
// UTF-8 matches its own receipt.
TEST(ReceiptFileTest, KeptTotalsCountOnlyForTheFolderTheChatsWereReadFrom) {
    const testing::TempDir dir;
    Receipt kept;
    kept.totals.spent_usd = 51.70;
    kept.totals.sessions = 9;
    const std::string named = dir.str() + "/named.json";
    const std::string unnamed = dir.str() + "/unnamed.json";
    ReceiptFile::write(kept, named, RealFileSystem::shared(), std::string("/home/ada/.claude/projects"));
    ReceiptFile::write(kept, unnamed);
    const std::string oddRoot = "/home/ada/\xff\xfeprojects";
    const std::string oddlyNamed = dir.str() + "/oddly-named.json";
    ReceiptFile::write(kept, oddlyNamed, RealFileSystem::shared(), oddRoot);
    const struct {
        const std::string* path;
        const char* root;
        bool counts;
    } cases[] = {{&named, "/home/ada/.claude/projects", true},
                 {&named, "/home/ada/fresh/projects", false},
                 {&unnamed, "/home/ada/fresh/projects", true},
                 {&oddlyNamed, oddRoot.c_str(), true},
                 {&oddlyNamed, "/home/ada/projects", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path + " asked for " + c.root);
        EXPECT_EQ(ReceiptFile::keptTotals(*c.path, std::string(c.root)).has_value(), c.counts);
        EXPECT_EQ(ReceiptFile::countsChatsReadFrom(*c.path, c.root), c.counts);
    }
}

}  // namespace
}  // namespace tolvin
