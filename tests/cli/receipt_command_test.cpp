#include "cli/receipt_command.h"
#include "meter/receipt.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tolvin::testing {
namespace {

TEST(ReceiptCommandTest, BadArgumentsAndRootsExitWithStatusTwo) {
    TempDir dir;
    const std::string file = dir.write("file.txt", "x");
    const std::vector<std::vector<std::string>> cases = {
        {"--root", dir.str() + "/missing"}, {"--root", file},      {"--root", dir.str(), "--since", "2026-02-30"},
        {"--root", dir.str(), "--until", "26-01-01"}, {"--root"}, {"--root", dir.str(), "--bogus"},
    };
    for (const auto& args : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cli::runReceiptCommand(args), 2) << args.back();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("tolvind receipt: ")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(ReceiptCommandTest, WritesTheReceiptJsonAtomicallyToOut) {
    TempDir dir;
    AssistantLine line;
    line.requestId = "r1";
    line.usage.input = 1000;
    line.timestamp = "2026-08-05T10:00:00.000Z";
    dir.write("projects/p/s.jsonl", jsonl({assistant(line)}));
    const std::string out = dir.str() + "/receipt.json";
    ASSERT_EQ(cli::runReceiptCommand({"--root", dir.str() + "/projects", "--json", "--out", out, "--since", "2026-08-01"}), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    Receipt receipt = receiptFromJson(json::parse(text.str()));
    EXPECT_EQ(receipt.totals.turns, 1);
    EXPECT_EQ(receipt.period.from, "2026-08-01");
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ReceiptCommandTest, EmptyRootGivesAnEmptyReceipt) {
    TempDir dir;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(cli::runReceiptCommand({"--root", dir.str()}), 0);
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("TOLVIN RECEIPT"), std::string::npos);
    EXPECT_TRUE(text.ends_with("nothing left your computer\n"));
}

}  // namespace
}  // namespace tolvin::testing
