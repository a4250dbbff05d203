#include "cli/once_command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/files/regular_file.h"
#include "base/files/whole_file.h"
#include "base/text/base64.h"
#include "cli/exit_status.h"
#include "cli/receipt_command.h"
#include "daemon/engine/persisted_state_io.h"
#include "meter/receipt/receipt_file.h"
#include "support/loop_disk.h"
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

// A kept file the process is refused a descriptor to open (receipt.json, receipt-parts.json, the
// scratch state, this last gone with a restart of the computer or not) is neither missing nor
// damaged: the scan fails with one line and writes nothing, rather than write the figures of
// what it could read as the whole. Once the descriptor is there, the next scan reads the file,
// and a folder closed since keeps its part as last read.
TEST(OnceCommandTest, AKeptFileNotOpenedForWantOfADescriptorIsNoneOfItsReaders) {
    struct Case {
        const char* refused;
        bool scratchKept;
    };
    const Case cases[] = {
        {"receipt-parts.json", false},
        {"receipt-parts.json", true},
        {"receipt.json", true},
        {"the scratch state", true},
    };
    for (const Case& c : cases) {
        ScopedHome home;
        const std::string root = home.dir().str() + "/projects";
        AssistantLine reply;
        reply.usage.output = 1'000'000;
        for (const char* chat : {"p/s.jsonl", "q/t.jsonl"}) {
            reply.requestId = chat;
            home.dir().write(std::string("projects/") + chat, jsonl({assistant(reply)}));
        }
        fs::create_directories(home.dir().path() / "runtime");
        ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
        const std::string receiptPath = home.applicationFolder() + "/receipt.json";
        const std::string scratchPath = *PersistedStateIO::defaultPath(root);
        const std::string refusedPath = std::string(c.refused) == "the scratch state"
                                            ? scratchPath
                                            : home.applicationFolder() + "/" + c.refused;
        const std::string kept[] = {receiptPath, ReceiptFile::partsPath(receiptPath), scratchPath};
        const auto keptBytes = [&] {
            std::vector<std::optional<std::string>> bytes;
            for (const std::string& path : kept) bytes.push_back(readWholeFile(path));
            return bytes;
        };
        ::testing::internal::CaptureStdout();
        const int first = cli::runOnceCommand();
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(first, 0) << c.refused;
        if (!c.scratchKept) fs::remove(scratchPath);
        const auto before = keptBytes();
        const std::string q = root + "/q";
        giveToAnotherAccount(q, fs::perms(0700));
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const std::string statuses = runBoundByPermissions([&] {
            std::string seen;
            {
                const RegularFileOpensRefused refused(refusedPath, EMFILE, 1000);
                seen = std::to_string(cli::exitStatusOf("tolvind", cli::runOnceCommand));
            }
            ::fflush(stderr);
            seen += keptBytes() == before ? " kept" : " written over";
            return seen + " " + std::to_string(cli::runOnceCommand());
        });
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        takeBack(q);
        const std::string why = (refusedPath == scratchPath ? "cannot open " : "cannot read ") +
                                refusedPath + ": Too many open files";
        EXPECT_EQ(statuses, "2 kept 0") << c.refused;
        EXPECT_TRUE(err.starts_with("tolvind: could not scan " + root + ": " + why +
                                    "; receipt.json is kept as last written\n"))
            << c.refused << ": " << err;
        EXPECT_NE(out.find("kept:    $25.00 as last read, in 1 more chat; $50.00 in all\n"),
                  std::string::npos)
            << c.refused << ": " << out;
        const auto receipt = ReceiptFile::keptTotals(receiptPath);
        EXPECT_EQ(receipt ? receipt->spent_usd : -1.0, 50.0) << c.refused;
    }
}

// The folder deleted and made again with a chat, the chat written before the old folder goes so
// that the new folder has another inode.
void madeAgain(const std::string& folder, const std::string& chatPath, const std::string& chat) {
    fs::rename(folder, folder + "-deleted");
    fs::create_directories(fs::path(chatPath).parent_path());
    std::ofstream(chatPath) << chat;
    fs::remove_all(folder + "-deleted");
}

// Between two scans a folder is made again at the same path on the same disk, or the disk comes
// back on another loop device: the same folder, whose missing chats leave the receipt, and
// nothing is said. Another folder in the root's place (a bind mount of a folder of the same
// disk, an empty mount point where a chat is then written) keeps what was read, as its line says.
TEST(OnceCommandTest, AFolderIsTheSameOnTheSameDiskWhateverItsNumbers) {
    struct Case {
        const char* what;
        bool onALoopDisk;
        // Between the scans; false when it cannot be done here. `chat` is a new chat's lines.
        std::function<bool(const std::string& root, LoopDisk& disk, const std::string& chat)>
            change;
        const char* seen;  // the second scan's status, its lines, the receipt, its report
    };
    const char* const kept =
        "0; tolvind: {root} is another folder than the one read; the figures are as last read\n; "
        "receipt 100; scanned 1 file in 1 chat: $25.00 at list rates\n"
        "kept:    $75.00 as last read, in 3 more chats; $100.00 in all\n";
    const Case cases[] = {
        {"a project folder made again", false,
         [](const std::string& root, LoopDisk&, const std::string& chat) {
             madeAgain(root + "/q", root + "/q/v.jsonl", chat);
             return true;
         },
         "0; ; receipt 75; scanned 3 files in 3 chats: $75.00 at list rates\n"},
        {"the projects folder made again", false,
         [](const std::string& root, LoopDisk&, const std::string& chat) {
             madeAgain(root, root + "/q/v.jsonl", chat);
             return true;
         },
         "0; ; receipt 25; scanned 1 file in 1 chat: $25.00 at list rates\n"},
        {"its disk on another loop device, a chat deleted", true,
         [](const std::string& root, LoopDisk& disk, const std::string&) {
             if (!disk.comeBackOnAnotherDevice()) return false;
             fs::remove(root + "/r/u.jsonl");
             return true;
         },
         "0; ; receipt 50; scanned 2 files in 2 chats: $50.00 at list rates\n"},
        {"a bind mount of another folder of the same disk", false,
         [](const std::string& root, LoopDisk&, const std::string& chat) {
             const std::string other = root + "-other";
             fs::create_directories(other + "/w");
             std::ofstream(other + "/w/x.jsonl") << chat;
             return ::mount(other.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) == 0;
         },
         kept},
        {"an empty mount point where a chat is then written", false,
         [](const std::string& root, LoopDisk&, const std::string& chat) {
             if (::mount("none", root.c_str(), "tmpfs", 0, nullptr) != 0) return false;
             fs::create_directories(root + "/w");
             std::ofstream(root + "/w/x.jsonl") << chat;
             return true;
         },
         kept},
    };
    std::string notPossible;
    for (const Case& c : cases) {
        ScopedHome home;
        const std::string root = home.dir().str() + "/projects";
        LoopDisk disk;
        fs::create_directories(root);
        if (c.onALoopDisk &&
            !(disk.make(home.dir().str() + "/disk.img", 16) && disk.mountAt(root))) {
            notPossible += std::string(" ") + c.what;
            continue;
        }
        AssistantLine reply;
        reply.usage.output = 1'000'000;
        for (const char* chat : {"p/s.jsonl", "q/t.jsonl", "r/u.jsonl"}) {
            reply.requestId = chat;
            home.dir().write(std::string("projects/") + chat, jsonl({assistant(reply)}));
        }
        reply.requestId = "new";
        const std::string newChat = jsonl({assistant(reply)});
        fs::create_directories(home.dir().path() / "runtime");
        ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        cli::runOnceCommand();
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        const bool changed = c.change(root, disk, newChat);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const int status = changed ? cli::runOnceCommand() : -1;
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (!c.onALoopDisk) ::umount2(root.c_str(), MNT_DETACH);
        if (!changed) {
            notPossible += std::string(" ") + c.what;
            continue;
        }
        const std::string report = out.substr(out.rfind("scanned"));
        const auto receipt = ReceiptFile::keptTotals(home.applicationFolder() + "/receipt.json");
        const std::string seen =
            fmt::format("{}; {}; receipt {}; {}", status, err, receipt ? receipt->spent_usd : -1.0,
                        report.substr(0, report.find("feed:")));
        std::string expected = c.seen;
        if (const std::size_t at = expected.find("{root}"); at != std::string::npos) {
            expected.replace(at, 6, root);
        }
        EXPECT_EQ(seen, expected) << c.what;
    }
    if (!notPossible.empty()) GTEST_SKIP() << "not possible here:" << notPossible;
}

// A history whose chats differ in every figure the receipt lists: models, projects (named by
// their working folder or their folder), days, tokens and avoidable amounts (contexts past 100k
// written again once the cache expired). q holds two chats, one with a sub-agent.
void writeVariedHistory(const ScopedHome& home) {
    struct Chat {
        const char* path;
        const char* model;
        std::optional<std::string> cwd;
        std::vector<const char*> at;
    };
    const Chat chats[] = {
        {"p/s.jsonl",
         "claude-opus-5",
         "/w/alpha",
         {"2026-08-05T10:00:00Z", "2026-08-05T10:20:00Z", "2026-08-06T09:00:00Z"}},
        {"q/t.jsonl",
         "claude-sonnet-4",
         "/w/beta",
         {"2026-08-06T10:00:00Z", "2026-08-06T10:30:00Z"}},
        {"q/t/subagents/agent-a.jsonl", "claude-haiku-4", "/w/beta", {"2026-08-06T10:05:00Z"}},
        {"q/u.jsonl", "claude-fable-1", std::nullopt, {"2026-08-07T08:00:00Z"}},
        {"r/v.jsonl", "claude-opus-5", std::nullopt, {"2026-08-07T09:00:00Z"}},
    };
    int id = 0;
    for (const Chat& chat : chats) {
        std::vector<Json> lines;
        for (const char* at : chat.at) {
            AssistantLine line;
            line.requestId = fmt::format("req-{}", ++id);
            line.model = chat.model;
            line.timestamp = at;
            line.cwd = chat.cwd;
            line.usage = {
                .input = 1000 * id, .output = 20000, .cacheRead = 150000, .cache5m = 30000};
            lines.push_back(assistant(line));
        }
        home.dir().write(std::string("projects/") + chat.path, jsonl(lines));
    }
}

// The figures of a receipt that the parts it counts make up, one to a line.
std::string figuresOf(const Receipt& r) {
    const ReceiptTotals& t = r.totals;
    std::string out =
        fmt::format("totals: {} turns, {} chats, {} projects, ${:.6f}, tokens {}/{}/{}/{}\n",
                    t.turns, t.sessions, t.projects, t.spent_usd, t.tokens.input, t.tokens.output,
                    t.tokens.cache_read, t.tokens.cache_write);
    for (const auto& row : r.by_model)
        out += fmt::format("model {}: {} turns, ${:.6f}\n", row.model, row.turns, row.spent_usd);
    for (const auto& row : r.by_project) {
        out += fmt::format("project {}: {} chats, ${:.6f}\n", row.project, row.sessions,
                           row.spent_usd);
    }
    for (const auto& row : r.by_day)
        out += fmt::format("day {}: ${:.6f}\n", row.date, row.spent_usd);
    for (const auto& c : r.waste.categories)
        out += fmt::format("waste {}: ${:.6f}\n", rawValue(c.key), c.usd);
    for (const auto& c : r.mac_first.categories)
        out += fmt::format("mac first {}: ${:.6f}\n", rawValue(c.key), c.usd);
    const ReceiptWasteDiagnostics& raw = r.waste.diagnostics_raw_usd;
    out += fmt::format("uncapped ${:.6f} ${:.6f} ${:.6f} ${:.6f} ${:.6f} ${:.6f} ${:.6f}\n",
                       raw.overweight, raw.duplicate_reads, raw.oversized_dumps, raw.cache_expiry,
                       raw.media_reads, raw.repeat_pipelines, raw.downshift);
    out += fmt::format("{} files\n", r.flags.distinct_files);
    return out + fmt::format("waste ${:.6f}, mac first ${:.6f}, fair ${:.6f}\n", r.waste.total_usd,
                             r.mac_first.total_usd, r.fair_usd);
}

// The receipt written while a folder or a chat's transcript read before cannot be read is, figure
// by figure, the receipt of the same history read whole: each kept part adds what it held.
TEST(OnceCommandTest, AReceiptWrittenWhilePartsAreKeptIsTheOneOfTheHistoryReadWhole) {
    for (const char* closed : {"q", "q/u.jsonl"}) {
        ScopedHome home;
        const std::string root = home.dir().str() + "/projects";
        writeVariedHistory(home);
        fs::create_directories(home.dir().path() / "runtime");
        ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
        const std::string receiptPath = home.applicationFolder() + "/receipt.json";
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const std::string statuses = runBoundByPermissions([&] {
            const int whole = cli::runOnceCommand();
            fs::copy_file(receiptPath, receiptPath + ".whole");
            giveToAnotherAccount(root + "/" + closed, fs::perms(0700));
            const int kept = cli::runOnceCommand();
            return fmt::format("{} {}", whole, kept);
        });
        ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        takeBack(root + "/" + closed);
        ASSERT_EQ(statuses, "0 0") << err;
        ASSERT_NE(err.find("the figures are as last read"), std::string::npos) << err;
        const std::optional<Receipt> whole = ReceiptFile::kept(receiptPath + ".whole");
        const std::optional<Receipt> kept = ReceiptFile::kept(receiptPath);
        ASSERT_TRUE(whole && kept) << closed;
        EXPECT_NE(whole->waste.total_usd, 0) << "the history wastes";
        EXPECT_EQ(whole->by_project.size(), 4u);
        EXPECT_EQ(figuresOf(*kept), figuresOf(*whole)) << closed << " closed";
    }
}

// Chats that run two shell pipelines, each chat a number of times each.
struct ShellChat {
    std::string path;  // below the projects folder
    int usesOfFirst = 0;
    int usesOfSecond = 0;
};

void writeShellChats(const ScopedHome& home, const std::vector<ShellChat>& chats) {
    const char* commands[] = {"cat /w/a.log | grep 7 | sort", "ls /w | wc -l"};
    int id = 0;
    for (const ShellChat& chat : chats) {
        std::vector<Json> lines;
        for (int use = 0; use < std::max(chat.usesOfFirst, chat.usesOfSecond); ++use) {
            for (int c = 0; c < 2; ++c) {
                if (use >= (c == 0 ? chat.usesOfFirst : chat.usesOfSecond)) continue;
                AssistantLine line;
                line.requestId = fmt::format("req-{}", ++id);
                line.timestamp = fmt::format("2026-08-06T10:{:02}:00Z", id);
                line.usage = {.input = 1000, .output = 2000, .cacheRead = 50000, .cache5m = 3000};
                line.content = {
                    toolUse(fmt::format("tu-{}", id), "Bash", {{"command", commands[c]}})};
                lines.push_back(assistant(line));
            }
        }
        home.dir().write("projects/" + chat.path, jsonl(lines));
    }
}

// While project folder "q" is closed, its chat's pipelines count where its transcript comes in
// the reading order, as they did when read: the pipelines read in "p" repeat as they do in the
// history read whole, and a chat deleted meanwhile takes its uses with it.
TEST(OnceCommandTest, PipelinesRepeatAsInTheHistoryReadWholeWhileAFolderIsClosed) {
    struct Case {
        const char* name;
        std::vector<ShellChat> chats;
        const char* deleted;  // below the projects folder, while "q" is closed
    };
    const Case cases[] = {
        {"the closed chat first in the reading order",
         {{"q/a.jsonl", 1, 1}, {"p/b.jsonl", 3, 3}, {"p/c.jsonl", 2, 2}},
         nullptr},
        {"the closed chat last in the reading order",
         {{"q/z.jsonl", 1, 1}, {"p/b.jsonl", 3, 3}, {"p/c.jsonl", 2, 2}},
         nullptr},
        {"a chat deleted while the folder is closed",
         {{"q/a.jsonl", 1, 1}, {"p/b.jsonl", 0, 1}, {"p/c.jsonl", 2, 1}},
         "p/b.jsonl"},
    };
    for (const Case& c : cases) {
        ScopedHome home;
        const std::string root = home.dir().str() + "/projects";
        writeShellChats(home, c.chats);
        fs::create_directories(home.dir().path() / "runtime");
        ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
        const std::string receiptPath = home.applicationFolder() + "/receipt.json";
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const std::string statuses = runBoundByPermissions([&] {
            const int first = cli::runOnceCommand();
            giveToAnotherAccount(root + "/q", fs::perms(0700));
            if (c.deleted != nullptr) fs::remove(root + "/" + c.deleted);
            const int kept = cli::runOnceCommand();
            fs::copy_file(receiptPath, receiptPath + ".kept");
            return fmt::format("{} {}", first, kept);
        });
        takeBack(root + "/q");
        const int whole = cli::runOnceCommand();
        ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(statuses, "0 0") << c.name << ": " << err;
        ASSERT_EQ(whole, 0) << c.name << ": " << err;
        const std::optional<Receipt> kept = ReceiptFile::kept(receiptPath + ".kept");
        const std::optional<Receipt> read = ReceiptFile::kept(receiptPath);
        ASSERT_TRUE(kept && read) << c.name;
        EXPECT_NE(read->mac_first.total_usd, 0) << c.name << ": the pipelines repeat";
        EXPECT_EQ(figuresOf(*kept), figuresOf(*read)) << c.name;
    }
}

// A packed turn of receipt-parts.json for each spend, of request key 1, 2, … at one instant.
std::string packedTurns(const std::vector<double>& spends) {
    std::string bytes;
    std::uint64_t key = 0;
    for (double spent : spends) {
        for (std::uint64_t value : {++key, std::bit_cast<std::uint64_t>(spent),
                                    std::bit_cast<std::uint64_t>(1786269600.0)}) {
            for (int shift = 0; shift < 64; shift += 8)
                bytes += static_cast<char>(value >> shift & 0xFF);
        }
    }
    return base64::encode(bytes);
}

// receipt-parts.json with a figure no transcript line could give, in the part of a folder closed
// since: the file is set aside whole, as if it were not there, and the figures never take the
// figure in.
TEST(OnceCommandTest, PartsHoldingAFigureNoLineCouldGiveAreSetAsideWhole) {
    struct Case {
        const char* what;
        std::function<void(nlohmann::json& part)> spoil;  // null: the file removed
    };
    const std::uint64_t nanBits = 0xFFF8'0000'0000'0001ull;
    const Case cases[] = {
        {"the file removed", nullptr},
        {"a turn of $1e15", [](auto& part) { part["turns"] = packedTurns({1e15}); }},
        {"two turns of $1e308",
         [](auto& part) {
             part["turns"] = packedTurns({1e308, 1e308});
         }},
        {"a spend that is a NaN",
         [&](auto& part) { part["turns"] = packedTurns({std::bit_cast<double>(nanBits)}); }},
        {"a negative spend", [](auto& part) { part["turns"] = packedTurns({-0.5}); }},
        {"input tokens past the 64-bit range",
         [](auto& part) {
             part["turn_usage"] =
                 base64::encode(std::string(9, '\x80') + '\x01' + std::string(3, '\0'));
         }},
        {"a turn of a model its part does not list",
         [](auto& part) { part["turn_usage"] = base64::encode(std::string("\x05\0\0\0\0", 5)); }},
        {"shares claiming more than its spend",
         [](auto& part) {
             part["waste_share"] = nlohmann::json::array({1e300, 0, 0, 0});
         }},
        {"today's shares claiming more than its spend",
         [](auto& part) {
             part["today_start"] = 1786233600.0;
             part["today_waste_share"] = nlohmann::json::array({0.75, 0, 0, 0});
             part["today_mac_first_share"] = nlohmann::json::array({0, 0.5, 0});
         }},
    };
    std::optional<std::string> asWithout;
    for (const Case& c : cases) {
        ScopedHome home;
        const std::string root = home.dir().str() + "/projects";
        writeVariedHistory(home);
        fs::create_directories(home.dir().path() / "runtime");
        ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
        const std::string receiptPath = home.applicationFolder() + "/receipt.json";
        const std::string partsPath = ReceiptFile::partsPath(receiptPath);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const std::string seen = runBoundByPermissions([&] {
            const int first = cli::runOnceCommand();
            if (c.spoil) {
                nlohmann::json document = nlohmann::json::parse(readWholeFile(partsPath).value());
                for (auto& part : document["figure_parts"]["parts"]) {
                    if (part["path"] == root + "/q/u.jsonl") c.spoil(part);
                }
                std::ofstream(partsPath, std::ios::trunc) << document.dump();
            } else {
                fs::remove(partsPath);
            }
            giveToAnotherAccount(root + "/q", fs::perms(0700));
            const int second = cli::runOnceCommand();
            const std::optional<Receipt> receipt = ReceiptFile::kept(receiptPath);
            return fmt::format("{} {}: receipt {}", first, second,
                               receipt ? figuresOf(*receipt) : "none");
        });
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        takeBack(root + "/q");
        const std::string report = out.substr(out.rfind("scanned"));
        const std::string outcome = seen + report.substr(0, report.find("feed:"));
        if (!asWithout) {
            asWithout = outcome;
            EXPECT_EQ(outcome.find("e+"), std::string::npos) << outcome;
            continue;
        }
        EXPECT_EQ(outcome, *asWithout) << c.what;
    }
}

}  // namespace
}  // namespace tolvin::testing
