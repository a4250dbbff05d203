#include "app/desk/desk_transcript_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/desk/desk_session_locator.h"
#include "app/desk/desk_store_fixture.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin::desk {
namespace {

using tolvin::testing::Json;
using tolvin::testing::jsonl;
using tolvin::testing::TempDir;
using tolvin::testing::userText;

Json assistantText(const std::string& text) {
    tolvin::testing::AssistantLine line;
    line.requestId = "req";
    line.content = {tolvin::testing::textBlock(text)};
    line.timestamp = "2026-03-04T09:59:00Z";
    return tolvin::testing::assistant(line);
}

Json lastPrompt(const std::string& text) {
    return Json{{"type", "last-prompt"}, {"lastPrompt", text}, {"sessionId", "s"}};
}

class DeskSessionLocatorTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string root = dir.str() + "/projects";
    const FileSystem& fm = RealFileSystem::shared();
};

TEST_F(DeskSessionLocatorTest, FirstProjectFolderWinsAndSubAgentsAreNotMatched) {
    const std::string id = "0a1b-2c";
    dir.write("projects/b-proj/" + id + ".jsonl", "{}\n");
    dir.write("projects/a-proj/" + id + ".jsonl", "{}\n");
    dir.write("projects/c-proj/deep/subagents/ffff.jsonl", "{}\n");
    EXPECT_EQ(DeskSessionLocator::transcriptPath(id, root, fm), root + "/a-proj/" + id + ".jsonl");
    EXPECT_EQ(DeskSessionLocator::transcriptPath("ffff", root, fm), std::nullopt);
    EXPECT_EQ(DeskSessionLocator::transcriptPath(id, dir.str() + "/nowhere", fm), std::nullopt);
}

TEST_F(DeskSessionLocatorTest, RepoRootIsTheFirstUsableCwdOfTheHead) {
    const std::string path =
        dir.write("projects/p/a.jsonl",
                  "not json\n\n" + jsonl({Json{{"cwd", ""}}, Json{{"cwd", 7}},
                                          Json{{"cwd", "/work/repo"}}, Json{{"cwd", "/later"}}}));
    EXPECT_EQ(DeskSessionLocator::repoRoot(path), "/work/repo");
    EXPECT_EQ(DeskSessionLocator::repoRoot(dir.str() + "/missing.jsonl"), std::nullopt);
}

TEST_F(DeskSessionLocatorTest, ARelativeCwdIsNoFolder) {
    // It would start a terminal, or reach a file manager's command line, relative to wherever
    // the desk itself runs, or read as an option ("-e").
    const std::string path =
        dir.write("projects/p/rel.jsonl", jsonl({Json{{"cwd", "work/repo"}}, Json{{"cwd", "-e"}},
                                                 Json{{"cwd", "./x"}}, Json{{"cwd", "/abs"}}}));
    EXPECT_EQ(DeskSessionLocator::repoRoot(path), "/abs");
    const std::string only = dir.write("projects/p/rel2.jsonl", jsonl({Json{{"cwd", "-e"}}}));
    EXPECT_EQ(DeskSessionLocator::repoRoot(only), std::nullopt);
}

TEST_F(DeskSessionLocatorTest, AHugeFirstLineDoesNotHideTheCwdBehindIt) {
    const std::string huge = Json{{"type", "user"}, {"pad", std::string(200000, 'x')}}.dump();
    const std::string path =
        dir.write("projects/p/b.jsonl", huge + "\n" + jsonl({Json{{"x", 1}}, Json{{"cwd", "/r"}}}));
    EXPECT_EQ(DeskSessionLocator::repoRoot(path), "/r");
}

TEST_F(DeskSessionLocatorTest, OnlyTheFirstFiftyNonEmptyLinesCountAndMissesAreReadAgain) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "{\"n\":1}\n\n";
    const std::string path = dir.write("projects/p/c.jsonl", text + "{\"cwd\":\"/late\"}\n");
    EXPECT_EQ(DeskSessionLocator::repoRoot(path), std::nullopt);
    dir.write("projects/p/c.jsonl", "{\"cwd\":\"/now\"}\n" + text);
    EXPECT_EQ(DeskSessionLocator::repoRoot(path), "/now");
    // A found folder is kept.
    dir.write("projects/p/c.jsonl", "{\"cwd\":\"/changed\"}\n");
    EXPECT_EQ(DeskSessionLocator::repoRoot(path), "/now");
}

TEST_F(DeskSessionLocatorTest, LocateNeedsBoth) {
    dir.write("projects/p/aa.jsonl", "{\"cwd\":\"/repo\"}\n");
    dir.write("projects/p/bb.jsonl", "{}\n");
    EXPECT_EQ(DeskSessionLocator::locate("aa", root, fm),
              (DeskSessionLocator::Located{root + "/p/aa.jsonl", "/repo"}));
    EXPECT_EQ(DeskSessionLocator::locate("bb", root, fm), std::nullopt);
    EXPECT_EQ(DeskSessionLocator::locate("cc", root, fm), std::nullopt);
}

class DeskTranscriptReaderTest : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(DeskTranscriptReaderTest, ShortTranscriptIsTheWholeChat) {
    const std::string path = dir.write(
        "t.jsonl", jsonl({userText("hello", "2026-03-04T09:58:00Z"), assistantText("hi there"),
                          lastPrompt("first"), lastPrompt("second"), Json{{"type", "summary"}}}) +
                       "garbage\n");
    const auto read = DeskTranscriptReader::readChat(path, DeskTranscriptReader::tailBytes);
    EXPECT_FALSE(read.result.missingFile);
    EXPECT_EQ(read.result.turns,
              (std::vector<DeskReaderTurn>{{DeskReaderRole::you, "hello"},
                                           {DeskReaderRole::claude, "hi there"}}));
    EXPECT_EQ(read.lastPromptText, "second");
    // The assistant's later timestamp never counts as the user's.
    EXPECT_EQ(read.lastUserTurnTimestampISO, "2026-03-04T09:58:00Z");
    EXPECT_TRUE(read.reachedFileStart);
    const auto depth = DeskReaderDepth::derive(read.result.turnsCount(), read.reachedFileStart,
                                               DeskTranscriptReader::tailBytes);
    EXPECT_EQ(depth.line(), "showing the whole chat, 2 turns");
    EXPECT_FALSE(depth.showsControl());
}

// A user's turn reads as the user typed it, as the chat's title does; Claude's turns and a
// user line with nothing of the user's keep their text.
TEST_F(DeskTranscriptReaderTest, AUsersTurnReadsAsTheUserTypedIt) {
    const struct {
        std::string written;
        std::string shown;
    } cases[] = {
        {"<command-message>review</command-message>\n"
         "<command-name>/review</command-name>\n"
         "<command-args>PR 42</command-args>",
         "/review PR 42"},
        {"<command-name>/clear</command-name>", "/clear"},
        {"<system-reminder>the file changed</system-reminder>\nfix the parser", "fix the parser"},
        {"<local-command-stdout>Total cost: $0.01</local-command-stdout>",
         "<local-command-stdout>Total cost: $0.01</local-command-stdout>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string claude = "<command-name>/x</command-name>";
        const std::string path = dir.write("t" + std::to_string(n++) + ".jsonl",
                                           jsonl({userText(c.written), assistantText(claude)}));
        const auto read = DeskTranscriptReader::readChat(path, DeskTranscriptReader::tailBytes);
        EXPECT_EQ(read.result.turns,
                  (std::vector<DeskReaderTurn>{{DeskReaderRole::you, c.shown},
                                               {DeskReaderRole::claude, claude}}))
            << c.written;
    }
}

TEST_F(DeskTranscriptReaderTest, AWindowInsideALineDropsThePartialLine) {
    const std::string first = userText("first turn that is long enough").dump() + "\n";
    const std::string second = userText("second").dump() + "\n";
    const std::string path = dir.write("t.jsonl", first + second);
    const auto read =
        DeskTranscriptReader::readChat(path, static_cast<std::int64_t>(second.size() + 5));
    EXPECT_FALSE(read.reachedFileStart);
    EXPECT_EQ(read.result.turns, (std::vector<DeskReaderTurn>{{DeskReaderRole::you, "second"}}));
    // Exactly at a line start, the line before the window is still the cut one.
    const auto exact =
        DeskTranscriptReader::readChat(path, static_cast<std::int64_t>(second.size()));
    EXPECT_TRUE(exact.result.turns.empty());
}

TEST_F(DeskTranscriptReaderTest, AnAppendedTurnIsSeenAtTheNextRead) {
    const std::string path = dir.write("t.jsonl", jsonl({userText("one")}));
    EXPECT_EQ(DeskTranscriptReader::readChat(path, 1 << 20).result.turnsCount(), 1);
    dir.write("t.jsonl", jsonl({userText("one"), userText("two")}));
    EXPECT_EQ(DeskTranscriptReader::readChat(path, 1 << 20).result.turnsCount(), 2);
}

TEST_F(DeskTranscriptReaderTest, ATurnRewrittenInPlaceAtTheSameSizeAndTimeIsReadAgain) {
    const std::string path = dir.write("t.jsonl", jsonl({userText("one")}));
    EXPECT_EQ(DeskTranscriptReader::readChat(path, 1 << 20).result.turns.at(0).text, "one");
    testing::rewriteKeepingModificationTime(path, jsonl({userText("two")}));
    EXPECT_EQ(DeskTranscriptReader::readChat(path, 1 << 20).result.turns.at(0).text, "two");
}

TEST_F(DeskTranscriptReaderTest, InvalidUtf8OrMissingFiles) {
    const std::string path = dir.write("bad.jsonl", "{\"type\":\"user\"}\n\xff\xfe\n");
    const auto bad = DeskTranscriptReader::readChat(path, 1 << 20);
    EXPECT_FALSE(bad.result.missingFile);
    EXPECT_TRUE(bad.result.turns.empty());
    EXPECT_EQ(DeskTranscriptReader::readChat(dir.str() + "/none.jsonl", 100),
              DeskChatRead::missing());
    EXPECT_EQ(DeskTranscriptReader::readChat(dir.str(), 100), DeskChatRead::missing());
    const std::string fifo = dir.str() + "/pipe.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(DeskTranscriptReader::readChat(fifo, 100), DeskChatRead::missing());
    EXPECT_EQ(DeskTranscriptReader::readChat("abc", dir.str(), 100, RealFileSystem::shared()),
              DeskChatRead::missing());
}

TEST(DeskReaderDepthTest, DepthByWindow) {
    const auto partial = DeskReaderDepth::derive(12, false, 262144);
    EXPECT_EQ(partial.line(), "showing the last 12 turns");
    EXPECT_TRUE(partial.showsControl());
    const auto capped = DeskReaderDepth::derive(900, false, 33554432);
    EXPECT_EQ(capped.line(), "showing the last 900 turns (as deep as this app will read)");
    EXPECT_FALSE(capped.showsControl());
    EXPECT_EQ(DeskReaderDepth::derive(3, true, 33554432).kind, DeskReaderDepth::Kind::wholeChat);
}

}  // namespace
}  // namespace tolvin::desk
