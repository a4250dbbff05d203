#include "cli/once_command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/files/whole_file.h"
#include "cli/receipt_command.h"
#include "daemon/engine/persisted_state_io.h"
#include "meter/receipt/receipt_file.h"
#include "support/permission_bound.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

// A projects folder of another account reads to the user as one closed to him: the one-shot
// scan refuses it before anything is taken or written, in the receipt command's words and with
// its status, rather than reporting an empty history.
TEST(OnceCommandTest, RefusesAProjectsRootClosedToTheUserAsTheReceiptDoes) {
    ScopedHome home;
    const std::string root = home.dir().str() + "/projects";
    home.dir().write("projects/p/s.jsonl", jsonl({assistant(AssistantLine{})}));
    fs::create_directories(home.dir().path() / "runtime");
    ScopedEnv zemberRoot("ZEMBER_ROOT", root);
    ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
    fs::permissions(root, fs::perms::none);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const std::string statuses = runBoundByPermissions([] {
        const int once = cli::runOnceCommand();
        return std::to_string(once) + " " + std::to_string(cli::runReceiptCommand({}));
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    fs::permissions(root, fs::perms::owner_all);
    EXPECT_EQ(statuses, "2 2");
    const std::string line = "cannot read " + root + ": Permission denied\n";
    EXPECT_EQ(err, "tolvind: " + line + "tolvind receipt: " + line);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(home.dataHome() + "/Tolvin/receipt.json"));
    EXPECT_FALSE(fs::exists(home.dir().str() + "/runtime/tolvin")) << "not even the lock";
}

// A projects folder moved away after a scan read its chats is not a new user's: the scan refuses
// it as one it cannot read and writes nothing over the receipt. Either file it would write over
// tells that the folder held chats: the receipt (the runtime folder is emptied at each start of
// the computer) or the engine's scratch state for it (the receipt may have been deleted). Only
// with neither is the folder never made, and the scan reports an empty history.
TEST(OnceCommandTest, RefusesAProjectsRootGoneAfterItHeldChats) {
    const struct {
        const char* kept;
        bool receipt;
        bool scratch;
    } cases[] = {
        {"both", true, true},
        {"the receipt alone", true, false},
        {"the scratch state alone", false, true},
        {"neither", false, false},
    };
    for (const auto& c : cases) {
        ScopedHome home;
        const std::string root = home.dir().str() + "/projects";
        const std::string receiptPath = home.applicationFolder() + "/receipt.json";
        home.dir().write("projects/p/s.jsonl", jsonl({assistant(AssistantLine{})}));
        fs::create_directories(home.dir().path() / "runtime");
        ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
        ::testing::internal::CaptureStdout();
        const int first = cli::runOnceCommand();
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(first, 0) << c.kept;
        fs::rename(root, root + "-moved");
        if (!c.receipt) fs::remove(receiptPath);
        if (!c.scratch) fs::remove(*PersistedStateIO::defaultPath(root));
        const std::optional<std::string> receipt = readWholeFile(receiptPath);

        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const int status = cli::runOnceCommand();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (!c.receipt && !c.scratch) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(err, "tolvind: no Claude Code projects folder at " + root + " yet\n");
            EXPECT_TRUE(out.starts_with("scanned 0 files in 0 chats: $0.00")) << out;
            continue;
        }
        EXPECT_EQ(status, 2) << c.kept;
        EXPECT_EQ(err, "tolvind: cannot read " + root + ": No such file or directory\n") << c.kept;
        EXPECT_EQ(out, "") << c.kept;
        EXPECT_TRUE(readWholeFile(receiptPath) == receipt) << c.kept << ": written over";
    }
}

// A project folder or a transcript of another account inside a readable root is no refusal:
// the scan reports the figures of what it could read, exits 0, and one line says what they leave
// out, naming the first of it. What it could not read is not counted as scanned.
TEST(OnceCommandTest, SaysWhatItCouldNotReadBesideTheFiguresOfTheRest) {
    struct Case {
        const char* closed;
        const char* line;
        const char* scanned;
    };
    const Case cases[] = {
        {"q", "could not read 1 folder under {root} (q)",
         "scanned 1 file in 1 chat: $25.00 at list rates\n"},
        {"q/t.jsonl", "could not read 1 file under {root} (q/t.jsonl)",
         "scanned 1 file in 1 chat: $25.00 at list rates\n"},
    };
    for (const Case& c : cases) {
        ScopedHome home;
        const std::string root = home.dir().str() + "/projects";
        AssistantLine reply;
        reply.usage.output = 1'000'000;
        home.dir().write("projects/p/s.jsonl", jsonl({assistant(reply)}));
        home.dir().write("projects/q/t.jsonl", jsonl({assistant(reply)}));
        fs::create_directories(home.dir().path() / "runtime");
        ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
        giveToAnotherAccount(root + "/" + c.closed, fs::perms(0700));
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const std::string status =
            runBoundByPermissions([] { return std::to_string(cli::runOnceCommand()); });
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        takeBack(root + "/" + c.closed);
        std::string line = c.line;
        line.replace(line.find("{root}"), 6, root);
        EXPECT_EQ(status, "0") << c.closed;
        EXPECT_EQ(err, "tolvind: " + line + "; the figures leave them out\n") << c.closed;
        EXPECT_TRUE(out.starts_with(c.scanned)) << out;
    }
}

// Chats deleted between two scans leave the receipt, whatever else cannot be read: a folder of
// another account never read keeps nothing and is said as left out; one read by the first scan
// and closed since keeps its part as last read, and is said so. Either way the scan exits 0.
TEST(OnceCommandTest, ChatsDeletedBetweenScansLeaveTheReceiptBesideWhatCannotBeRead) {
    struct Case {
        const char* what;
        bool closedFromTheFirstScan;
        const char* seen;
    };
    const Case cases[] = {
        {"never read", true,
         "0 tolvind: could not read 1 folder under {root} (q); the figures leave them out\n; "
         "receipt 25; scanned 1 file in 1 chat: $25.00 at list rates\n"},
        {"closed since", false,
         "0 tolvind: could not read 1 folder under {root} (q); the figures are as last read\n; "
         "receipt 50; scanned 1 file in 1 chat: $25.00 at list rates\n"
         "kept:    $25.00 as last read, in 1 more chat; $50.00 in all\n"},
    };
    for (const Case& c : cases) {
        ScopedHome home;
        const std::string root = home.dir().str() + "/projects";
        AssistantLine reply;
        reply.usage.output = 1'000'000;
        for (const char* chat : {"p/s.jsonl", "q/t.jsonl", "r/u.jsonl"}) {
            reply.requestId = chat;
            home.dir().write(std::string("projects/") + chat, jsonl({assistant(reply)}));
        }
        fs::create_directories(home.dir().path() / "runtime");
        ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
        const std::string q = root + "/q";
        if (c.closedFromTheFirstScan) giveToAnotherAccount(q, fs::perms(0700));
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        std::string seen = runBoundByPermissions([&] {
            cli::runOnceCommand();
            ::fflush(stderr);
            if (!c.closedFromTheFirstScan) giveToAnotherAccount(q, fs::perms(0700));
            fs::remove(root + "/r/u.jsonl");
            return std::to_string(cli::runOnceCommand());
        });
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        takeBack(q);
        // The second scan's report, up to where the feed is.
        const std::string report = out.substr(out.rfind("scanned"));
        // The second scan's line.
        const std::size_t last = err.rfind('\n', err.size() - 2);
        const auto receipt = ReceiptFile::keptTotals(home.applicationFolder() + "/receipt.json");
        seen += " " + err.substr(last == std::string::npos ? 0 : last + 1) +
                fmt::format("; receipt {}; ", receipt ? receipt->spent_usd : -1.0) +
                report.substr(0, report.find("feed:"));
        std::string expected = c.seen;
        expected.replace(expected.find("{root}"), 6, root);
        EXPECT_EQ(seen, expected) << c.what;
    }
}

}  // namespace
}  // namespace tolvin::testing
