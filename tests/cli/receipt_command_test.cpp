#include "cli/receipt_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>

#include "base/files/line_reader.h"
#include "cli/exit_status.h"
#include "meter/receipt/receipt.h"
#include "support/permission_bound.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {
namespace {

// Every one of these is refused before the pass starts, with one line on stderr.
TEST(ReceiptCommandTest, BadArgumentsAndRootsExitWithStatusTwo) {
    TempDir dir;
    const std::string file = dir.write("file.txt", "x");
    const std::string root = dir.str() + "/projects";
    dir.write("projects/p/s.jsonl", jsonl({assistant(AssistantLine{})}));
    const std::string pipe = dir.str() + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--root", dir.str() + "/missing"},
        {"--root", file},
        {"--root", dir.str(), "--since", "2026-02-30"},
        {"--root", dir.str(), "--until", "26-01-01"},
        {"--root"},
        {"--root", dir.str(), "--bogus"},
        {"--root", dir.str(), "--since", "2026-08-02", "--until", "2026-08-01"},
        // An --out target that is not a regular file, or whose folder takes no new file.
        {"--root", root, "--out", pipe},
        {"--root", root, "--out", dir.str()},
        {"--root", root, "--out", file + "/receipt.txt"},
        {"--root", root, "--json", "--out", "/proc/tolvin-receipt.json"},
        // No file name: nothing to write, and no folder may be made for it.
        {"--root", root, "--out", ""},
        {"--root", root, "--out", dir.str() + "/not-yet/"},
    };
    for (const auto& args : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cli::runReceiptCommand(args), 2) << args.back();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("tolvind receipt: ")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/not-yet"));
}

// Listing needs read permission, entering needs search permission: a root with only the first
// would give an empty receipt as if there were no chats.
TEST(ReceiptCommandTest, RootThatCanBeListedButNotEnteredExitsWithStatusTwo) {
    TempDir dir;
    dir.write("projects/p/s.jsonl", jsonl({assistant(AssistantLine{})}));
    const std::string root = dir.str() + "/projects";
    std::filesystem::permissions(root, std::filesystem::perms(0444));
    ::testing::internal::CaptureStderr();
    const std::string status = runBoundByPermissions([&] {
        return std::to_string(cli::runReceiptCommand({"--root", root}));
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::filesystem::permissions(root, std::filesystem::perms(0700));
    EXPECT_EQ(status, "2");
    EXPECT_EQ(err, "tolvind receipt: cannot enter " + root + ": Permission denied\n");
}

// The receipt is that of what could be read, and one line on stderr says what was left out and
// names the first of it.
TEST(ReceiptCommandTest, SaysOnOneLineWhatCouldNotBeRead) {
    TempDir dir;
    const std::string root = dir.str() + "/projects";
    dir.write("projects/p/s.jsonl", jsonl({assistant(AssistantLine{})}));
    dir.write("projects/p/closed-chat/subagents/a.jsonl", jsonl({assistant(AssistantLine{})}));
    std::filesystem::create_directories(root + "/p/folder.jsonl");
    std::filesystem::permissions(root + "/p/closed-chat", std::filesystem::perms::none);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const std::string status = runBoundByPermissions([&] {
        return std::to_string(cli::runReceiptCommand({"--root", root, "--json"}));
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::filesystem::permissions(root + "/p/closed-chat", std::filesystem::perms::owner_all);
    EXPECT_EQ(status, "0");
    EXPECT_EQ(err, "tolvind receipt: could not read 1 folder and 1 file under " + root +
                       " (first p/closed-chat); the receipt leaves them out\n");
    EXPECT_EQ(receiptFromJson(json::parse(out)).totals.turns, 1);
}

// Linux file names are bytes; the receipt JSON is UTF-8.
TEST(ReceiptCommandTest, NamesThatAreNotUtf8StillGiveTheReceiptJson) {
    TempDir dir;
    dir.write("p\xFF/s\xFE.jsonl", jsonl({assistant(AssistantLine{})}));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cli::runReceiptCommand({"--root", dir.str(), "--json"}), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    Receipt receipt = receiptFromJson(json::parse(out));
    ASSERT_EQ(receipt.top_sessions.size(), 1u);
    EXPECT_EQ(receipt.top_sessions[0].sessionId, "s\xEF\xBF\xBD");
}

TEST(ExitStatusTest, WhateverEscapesACommandIsOneLineAndStatusOne) {
    struct Case {
        const char* name;
        std::function<int()> command;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"returns", [] { return 3; }, 3, ""},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, 1, "tolvind: out of memory\n"},
        {"a reason with a line break",
         []() -> int { throw std::runtime_error("cannot read /x\nforged"); }, 1,
         "tolvind: cannot read /x\xEF\xBF\xBD"
         "forged\n"},
        {"not an exception", []() -> int { throw 42; }, 1, "tolvind: unexpected failure\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cli::exitStatusOf("tolvind", c.command), c.status) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.name;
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
    ASSERT_EQ(cli::runReceiptCommand({"--root", dir.str() + "/projects", "--json", "--out", out,
                                      "--since", "2026-08-01"}),
              0);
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

// A line reader refused memory, at its first request for room or at a later chunk, has not read
// its transcript: the receipt fails with one line and writes nothing, never the figures of what
// was read before as the whole. Once the memory is there, the same receipt counts every turn.
TEST(ReceiptCommandTest, AReaderRefusedMemoryFailsTheReceiptRatherThanShortensIt) {
    TempDir dir;
    const std::string root = dir.str() + "/projects";
    int turns = 0;
    for (const char* chat : {"p/a.jsonl", "p/b.jsonl", "q/c.jsonl"}) {
        std::vector<Json> lines;
        for (int i = 0; i < 40; ++i) {
            AssistantLine line;
            line.requestId = "r" + std::to_string(++turns);
            line.usage.input = 1000;
            line.timestamp = "2026-08-05T10:00:00.000Z";
            lines.push_back(assistant(line));
            // Prompts of 100 KB: the first chat is read in several chunks.
            if (turns <= 30) lines.push_back(userText(std::string(100'000, 'w')));
        }
        dir.write(std::string("projects/") + chat, jsonl(lines));
    }
    const std::string out = dir.str() + "/receipt.json";
    const auto receipt = [&] {
        return cli::exitStatusOf("tolvind", [&] {
            return cli::runReceiptCommand({"--root", root, "--json", "--out", out});
        });
    };
    for (const int allowed : {0, 3}) {
        const LineReaderRoomRefused refused(allowed);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(receipt(), 1) << allowed << " allowed";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tolvind: out of memory\n")
            << allowed << " allowed";
        EXPECT_FALSE(std::filesystem::exists(out)) << allowed << " allowed";
    }
    ASSERT_EQ(receipt(), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(receiptFromJson(json::parse(text.str())).totals.turns, turns);
}

TEST(ReceiptCommandTest, EmptyRootGivesAnEmptyReceipt) {
    TempDir dir;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cli::runReceiptCommand({"--root", dir.str()}), 0);
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("TOLVIN RECEIPT"), std::string::npos);
    EXPECT_TRUE(text.ends_with("nothing left your computer\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tolvin::testing
