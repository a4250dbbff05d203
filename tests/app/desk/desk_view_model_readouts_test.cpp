/*
 * Checks what the desk view model reads out of transcripts and closeout stores: the chat's turns,
 * the prompt to copy or to start a fresh chat with, the finish face, the row menu and the lines
 * that say why a chat isn't fully prepared. Most tests write a transcript and a store state, ask
 * the desk, then change the files and ask the same desk again, so an answer has to follow the
 * files and not an earlier read. Byte offsets tie the two together: a summary, a failure or a
 * handoff covers the transcript up to some offset, and what lies beyond it decides whether the
 * chat still counts as ready.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/desk/desk_closeout_store_read.h"
#include "app/desk/desk_detail_faces.h"
#include "app/desk/desk_row_menu.h"
#include "app/desk/desk_test_rows.h"
#include "app/desk/desk_view_model_fixture.h"
#include "daemon/signals/closeout_pace_store.h"

namespace tolvin::desk {
namespace {

// A failed piece of the transcript's bytes [start, end], of the kind "other".
CloseoutChunkFailure pieceFailure(std::int64_t start, std::int64_t end, std::string hash) {
    // Kind and cause keep their defaults, which the desk words as "it answered with an error".
    // Tests that need another wording set the cause afterwards.
    CloseoutChunkFailure failure;
    failure.byteStart = start;
    failure.byteEnd = end;
    failure.contentHash = std::move(hash);
    return failure;
}

// Carries a reason without a cause. Some reasons are worded with an error in brackets and others
// with no bracket at all, as the handoff cases below show.
CloseoutGenerationFailure generationFailure(std::string reason) {
    CloseoutGenerationFailure failure;
    failure.reason = std::move(reason);
    return failure;
}

Feed feedOf(std::vector<FeedSession> sessions) {
    Feed feed;
    feed.sessionsAll = std::move(sessions);
    return feed;
}

class DeskReadoutsTest : public testing::DeskViewModelTest {};

// The window starts at 262144 bytes and grows by the same amount on each request, kept separately
// for each chat.
TEST_F(DeskReadoutsTest, ReadEarlierGrowsTheWindowUpToTheCap) {
    EXPECT_EQ(desk->readWindow("a1"), 262144);
    desk->readEarlier("a1");
    EXPECT_EQ(desk->readWindow("a1"), 524288);
    desk->readEarlier("a1");
    EXPECT_EQ(desk->readWindow("a1"), 786432);
    // Two requests gave three steps, so 126 more would come to 129 steps, or 33816576 bytes. The
    // cap is 128 steps, 33554432 bytes, so the last request adds nothing.
    for (int i = 0; i < 126; ++i) desk->readEarlier("a1");
    EXPECT_EQ(desk->readWindow("a1"), 33554432);
    EXPECT_EQ(desk->readWindow("b2"), 262144);
}

TEST_F(DeskReadoutsTest, AChatWithoutATranscriptReadsMissingButItsPromptStillCopies) {
    // Writes a store but no transcript. Copying needs the store alone, whereas starting a chat,
    // revealing the transcript and opening the folder need what the transcript tells.
    addPrompt("a1", "the summary");
    EXPECT_EQ(desk->chatRead("a1"), DeskChatRead::missing());
    EXPECT_TRUE(desk->copyPrompt("a1"));
    EXPECT_EQ(pasteboard->written.back(),
              std::string(DeskReadyPrompt::kSummaryPreamble) + "the summary");
    EXPECT_EQ(desk->lastCopiedSessionId(), "a1");
    // The folder to start in is read from the transcript. Without one there is no outcome at all,
    // which is not the same as a launch that failed, and the terminal is never asked.
    EXPECT_EQ(desk->startFreshChat("a1", "claude"), std::nullopt);
    EXPECT_TRUE(terminal->calls.empty());
    desk->revealTranscriptInFileManager("a1");
    desk->openProjectFolder("a1");
    EXPECT_TRUE(reveal->revealed.empty());
    EXPECT_TRUE(reveal->opened.empty());
}

TEST_F(DeskReadoutsTest, TheChatsTurnsComeFromItsTranscript) {
    const std::string path = addChat("a1");
    // Replaces the transcript from addChat with one that has a user line as well. The path stays
    // the same, so the value kept above remains valid.
    stores.dir().write("projects/proj/a1.jsonl",
                       "{\"type\":\"system\",\"cwd\":\"/r\"}\n"
                       "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"hi\"},"
                       "\"timestamp\":\"2026-03-04T09:00:00Z\"}\n");
    const auto read = desk->chatRead("a1");
    // The system line gives the chat its folder but is no turn, so a single turn remains.
    EXPECT_EQ(read.result.turns, (std::vector<DeskReaderTurn>{{DeskReaderRole::you, "hi"}}));
    // The whole file fits into the first window, so there is nothing earlier to load.
    EXPECT_TRUE(read.reachedFileStart);
    desk->revealTranscriptInFileManager("a1");
    desk->openProjectFolder("a1");
    EXPECT_EQ(reveal->revealed, std::vector<std::string>{path});
    EXPECT_EQ(reveal->opened, std::vector<std::string>{"/r"});
    EXPECT_EQ(desk->fileRevealFailureLine(), std::nullopt);

    // Nothing could show it: the desk says so, on the main thread, until the next try.
    reveal->fails = true;
    desk->openProjectFolder("a1");
    // The fake reported the failure during the call, yet the line is still empty: the desk posts
    // the failure to the main thread before it shows it.
    EXPECT_EQ(desk->fileRevealFailureLine(), std::nullopt);
    mainThread.runPending();
    EXPECT_EQ(desk->fileRevealFailureLine(),
              "no file manager answered, so the project folder couldn't be opened.");
    desk->revealTranscriptInFileManager("a1");
    mainThread.runPending();
    EXPECT_EQ(desk->fileRevealFailureLine(),
              "no file manager answered, so the transcript couldn't be shown.");
    reveal->fails = false;
    desk->openProjectFolder("a1");
    mainThread.runPending();
    EXPECT_EQ(desk->fileRevealFailureLine(), std::nullopt);
}

TEST_F(DeskReadoutsTest, StoreTextsAndTheFinishFace) {
    // A chat with no store and a chat whose store can't be read are kept apart. The first shows
    // the default face, while the second shows none, as nothing is known about it.
    EXPECT_EQ(desk->finishFaceDisplay("a1"), DeskValveOutcomeDisplay{});  // no store: free
    stores.writeRaw("a1", "not json");
    EXPECT_EQ(desk->digestText("a1"), std::nullopt);
    EXPECT_TRUE(desk->summaryBullets("a1").empty());
    EXPECT_EQ(desk->finishFaceDisplay("a1"), std::nullopt);
    // Reading a store that doesn't parse must leave the file in place.
    EXPECT_TRUE(std::filesystem::exists(stores.storePath("a1")));

    auto state = CloseoutStoreState::fresh("a1");
    // A handoff with empty text is treated as no digest, instead of showing an empty one.
    state.bakedArtifact = testing::artifact("", 0);
    stores.write(state);
    EXPECT_EQ(desk->digestText("a1"), std::nullopt);
    // The handoff covers 5 bytes while the store has reached 10.
    state.bakedArtifact = testing::artifact("STATE\nold", 5);  // stale, still the digest
    state.tailOffset = 10;
    stores.write(state);
    EXPECT_EQ(desk->digestText("a1"), "STATE\nold");
}

TEST_F(DeskReadoutsTest, CopiesAndTheResumeCommand) {
    // Both copies fail for want of a prompt and of a row. They must also leave the pasteboard
    // alone, so that what the user copied earlier isn't lost.
    EXPECT_FALSE(desk->copyPrompt("a1"));
    EXPECT_FALSE(desk->copyCostSummary("a1"));
    EXPECT_TRUE(pasteboard->written.empty());
    EXPECT_TRUE(desk->copyResumeCommand("a1'x"));
    // The id goes into single quotes for the shell. A quote inside it can't be escaped there, so
    // the quoting is closed, an escaped quote is added and the quoting is opened again.
    EXPECT_EQ(pasteboard->written.back(), "claude --resume 'a1'\\''x'");
    // Copying the resume command doesn't mark the chat as copied, unlike copying its prompt.
    EXPECT_EQ(desk->lastCopiedSessionId(), std::nullopt);

    auto s = testing::session("a1", 182000);
    s.project = "api-server";
    s.rewarmUsd = 0.68;
    desk->update(feedOf({s}));
    cash = true;
    EXPECT_TRUE(desk->copyCostSummary("a1"));
    // 182000 tokens are shortened to 182K, and the amount appears as dollars here because the cash
    // state is on.
    EXPECT_EQ(pasteboard->written.back(), "api-server \u00b7 182K tokens to resume \u00b7 $0.68");
}

TEST_F(DeskReadoutsTest, AFreshChatGetsThePromptAsOneArgumentInTheChatsFolder) {
    // The quote in the folder checks that the path reaches the launcher as plain text, without
    // shell quoting.
    addChat("a1", "/work/it's here");
    // Holds both kinds of quote, a backslash, a CRLF and a lone CR. Both line endings must arrive
    // as a plain newline and the rest unchanged.
    addPrompt("a1", "it's \"done\" \\ ok\r\nnext\rlast");
    EXPECT_EQ(desk->startFreshChat("a1", "claude"), TerminalLaunchOutcome::started);
    ASSERT_EQ(terminal->calls.size(), 1u);
    EXPECT_EQ(terminal->calls[0].cwd, "/work/it's here");
    // The prompt is one element of an argument list, so it isn't quoted for a shell here, in
    // contrast to the resume command, which is text to paste.
    EXPECT_EQ(terminal->calls[0].command.arguments,
              (std::vector<std::string>{"claude", std::string(DeskReadyPrompt::kSummaryPreamble) +
                                                      "it's \"done\" \\ ok\nnext\nlast"}));
    EXPECT_EQ(desk->freshChatFailureLine("a1"), std::nullopt);

    // The chat is just as usable as before. The line comes from the launcher's answer and replaces
    // the empty one left by the first launch.
    terminal->answer = TerminalLaunchOutcome::noTerminalFound;
    desk->startFreshChat("a1", "claude");
    EXPECT_EQ(desk->freshChatFailureLine("a1"),
              "no terminal was found. set TERMINAL to the one you use.");
}

TEST_F(DeskReadoutsTest, ATranscriptNamedAnySafeComponentIsAUsableChat) {
    // Claude Code names transcripts by session id, but a copied or hand-named one is listed too.
    for (const std::string id : {"short", "my chat", "it's", "notes.v2", "-x"}) {
        SCOPED_TRACE(id);
        const std::string path = addChat(id, "/work/" + id);
        addPrompt(id, "carried over");
        EXPECT_FALSE(desk->chatRead(id).result.missingFile);
        // The fakes live through the whole loop, so their records are emptied to keep an earlier
        // id's call from satisfying this one's check.
        reveal->revealed.clear();
        desk->revealTranscriptInFileManager(id);
        EXPECT_EQ(reveal->revealed, std::vector<std::string>{path});
        EXPECT_EQ(desk->startFreshChat(id, "claude"), TerminalLaunchOutcome::started);
        EXPECT_EQ(terminal->calls.back().cwd, "/work/" + id);
        primer->calls.clear();
        desk->prepareNow(id);
        settle();
        EXPECT_EQ(primer->calls, std::vector<std::string>{id + " " + path});
        EXPECT_FALSE(desk->prepareFailedSessionIds().contains(id));
    }
    desk->copyResumeCommand("my chat");
    EXPECT_EQ(pasteboard->written.back(), "claude --resume 'my chat'");
    // Never more or less than one component, even where such a file exists.
    stores.dir().write("projects/proj/...jsonl", "{\"cwd\":\"/work\"}\n");
    // With the line above, this makes a file that a careless join of id and ".jsonl" would find:
    // the id ".." names "...jsonl", and "proj/short" names a file one folder deeper. Both ids must
    // still read as missing.
    stores.dir().write("projects/proj/proj/short.jsonl", "{\"cwd\":\"/work\"}\n");
    for (const std::string id : {"..", ".", "", "proj/short"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(desk->chatRead(id).result.missingFile);
    }
}

TEST_F(DeskReadoutsTest, PreparationLinesForTheSelectedChat) {
    addChat("a1");
    // One chat without a prompt state and one that is ready give the "1 of 2" in the status line.
    // The first row is the one not started.
    auto absent = testing::session("a1");
    auto ready = testing::session("b2");
    ready.promptState = testing::wirePrompt("ready");
    desk->update(feedOf({absent, ready}));
    const DeskRow row = desk->rows().at(0);
    EXPECT_EQ(desk->prepareStatusLine(row),
              "your computer has prepared 1 of 2 chats. this one isn't started yet.");
    EXPECT_EQ(desk->prepareTimingLine(row), std::nullopt);  // no pace measured yet

    CloseoutPaceStore::State pace;
    // Three samples of 100 bytes in one second. Without any, the timing line above was empty, as
    // there was no pace to estimate from.
    pace.measurements = {{100, 1.0}, {100, 1.0}, {100, 1.0}};
    CloseoutPaceStore::save(pace, stores.base(), RealFileSystem::shared());
    // The transcript's whole size at 100 bytes a second.
    EXPECT_EQ(desk->prepareTimingLine(row), "preparing takes under a minute for this chat.");
    // The file now has 13 + 30100 = 30113 bytes. At 100 bytes a second that is about 301 seconds,
    // just over five minutes, and the line rounds up to 6.
    stores.dir().write("projects/proj/a1.jsonl", "{\"cwd\":\"/r\"}\n" + std::string(30100, '\n'));
    EXPECT_EQ(desk->prepareTimingLine(row), "preparing takes about 6 min for this chat.");
    // The second chat is ready, so there is nothing left to time even though a pace is known.
    EXPECT_EQ(desk->prepareTimingLine(desk->rows().at(1)), std::nullopt);
}

TEST_F(DeskReadoutsTest, RowMenuInputsGatherTheOffer) {
    addChat("a1");
    // The finish offer is built from the store as well as the feed, so the chat gets a fresh store
    // with nothing prepared in it.
    stores.write(CloseoutStoreState::fresh("a1"));
    auto warming = testing::session("a1");
    warming.promptState = testing::wirePrompt("warming", 40);
    desk->update(feedOf({warming}));
    const DeskRow row = desk->rows().at(0);

    cash = true;
    auto inputs = desk->rowMenuInputs(row);
    EXPECT_FALSE(inputs.isHidden);
    EXPECT_EQ(inputs.promptState, DeskPromptDisplay::warming(40));
    EXPECT_EQ(inputs.finishNowButtonLabel, "finish faster with haiku");
    EXPECT_EQ(inputs.finishNowEstimateClause, "\u00b7 $0.18 estimate");
    EXPECT_TRUE(inputs.finishNowRendersValve);
    EXPECT_FALSE(inputs.readyPromptAvailable);
    EXPECT_FALSE(inputs.finishNowHasOutcome);

    // Without the cash state a price isn't shown. The estimate clause goes away, but the finish
    // itself must still be offered.
    cash = false;  // a subscriber without priced runs: no token figure, the button stays
    inputs = desk->rowMenuInputs(row);
    EXPECT_EQ(inputs.finishNowEstimateClause, std::nullopt);
    EXPECT_TRUE(inputs.finishNowRendersValve);

    // Hiding takes effect in the inputs without a new feed: the same row is passed again below.
    desk->hideSession("a1");
    valve->answer = testing::valveOutcome(DaemonPromptState::warming(40, false, {}));
    // The outcome flag was false above because no finish had been made. Its later change to true
    // comes from this run's published outcome.
    desk->finishNowWithHaiku("a1");
    // While it runs, the menu offers no second finish beside it.
    EXPECT_TRUE(desk->rowMenuInputs(row).finishNowRunning);
    settle();
    inputs = desk->rowMenuInputs(row);
    EXPECT_TRUE(inputs.isHidden);
    EXPECT_TRUE(inputs.finishNowHasOutcome);
    EXPECT_FALSE(inputs.finishNowRunning);
}

// Cast to the signed 64-bit type that the stores use for offsets, so sizes compare with them
// without sign warnings.
std::int64_t sizeOf(const std::string& path) {
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

void appendTo(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so a size read afterwards
    // includes the new bytes. Binary mode keeps the byte count equal to the text's length.
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// Builds a row with a chosen prompt state without passing a feed, so a test can show a row that
// disagrees with what the store says.
DeskRow rowIn(const std::string& id, DeskPromptDisplay state) {
    DeskRow row = testing::row(id);
    row.promptState = state;
    return row;
}

TEST_F(DeskReadoutsTest, APassingCloudHandoffIsTheChatsPromptWhileItCoversTheTranscript) {
    const std::string transcript = addChat("a1");
    auto state = CloseoutStoreState::fresh("a1");
    // A local summary is put beside the cloud handoff so the test can tell which one the prompt
    // was taken from.
    state.chunks = {CloseoutChunk{0, 0, 9, 1, "on this computer", "h", 1, 1}};
    // The dispatch record and the cost record below share the id "run-1", which ties the cost to
    // the finish it was paid for.
    state.dispatchRecords = {CloudDispatchRecord{"run-1", "claude-haiku-4-5", 1.0, "/work/repo",
                                                 false, 2.0, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, true}};
    state.costRecords = std::vector<CostRecord>{CostRecord("haiku", 100, 10, 1, false, std::nullopt,
                                                           std::nullopt, 0.08, std::nullopt,
                                                           std::nullopt, std::nullopt, "run-1")};
    // The handoff covers the transcript to its present end. While the two sizes agree, the chat
    // counts as finished in the cloud.
    state.cloudHandoff = testing::artifact("## STATE\npaid for", sizeOf(transcript));
    stores.write(state);
    const std::string cloudPrompt =
        std::string(DeskReadyPrompt::kCloudHandoffPreamble) + "## STATE\npaid for";

    // The handoff the user paid for is what they copy and start with, and the chat reads as
    // finished however far on-device preparation got.
    EXPECT_TRUE(desk->copyPrompt("a1"));
    EXPECT_EQ(pasteboard->written.back(), cloudPrompt);
    EXPECT_EQ(desk->startFreshChat("a1", "claude"), TerminalLaunchOutcome::started);
    EXPECT_EQ(terminal->calls.back().command.arguments,
              (std::vector<std::string>{"claude", cloudPrompt}));
    cash = true;
    // The row still says warming at 40 percent, and the desk never ran a finish itself. The ready
    // block and the finish face therefore come from the stored handoff and records.
    const auto face = DeskPromptFace::of(*desk, rowIn("a1", DeskPromptDisplay::warming(40)), false);
    EXPECT_EQ(face.block, DeskPromptFace::Block::ready);
    EXPECT_EQ(face.readyPrompt, cloudPrompt);
    ASSERT_TRUE(face.finishFace);
    EXPECT_EQ(face.finishFace->kind, DeskValveOutcomeDisplay::Kind::success);
    EXPECT_EQ(face.finishFace->modelName, "haiku");

    // Once the chat goes on, the handoff no longer covers it, yet the user paid for it: it is
    // still offered, followed by what the chat said after it.
    const std::int64_t covered = sizeOf(transcript);
    const std::string later = "{\"type\":\"user\",\"message\":{\"content\":\"one more\"}}\n";
    appendTo(transcript, later);
    // Being finished and being offered are two separate questions. New text ends the first at
    // once, but the paid handoff stays on offer.
    EXPECT_FALSE(desk->finishedInCloud("a1"));
    EXPECT_TRUE(desk->paidHandoffOffered("a1"));
    EXPECT_TRUE(desk->copyPrompt("a1"));
    const std::string carried = pasteboard->written.back();
    EXPECT_TRUE(carried.starts_with(cloudPrompt)) << carried;
    // The new transcript line is carried word for word after a blank line, so the fresh chat sees
    // what the handoff couldn't know.
    EXPECT_TRUE(carried.ends_with("\n\n" + later)) << carried;
    // The local summary must not be mixed in. The prompt is the paid handoff plus the later text.
    EXPECT_EQ(carried.find("on this computer"), std::string::npos);
    EXPECT_EQ(desk->startFreshChat("a1", "claude"), TerminalLaunchOutcome::started);
    EXPECT_EQ(terminal->calls.back().command.arguments.back(), carried);
    const auto grown =
        DeskPromptFace::of(*desk, rowIn("a1", DeskPromptDisplay::warming(99)), false);
    EXPECT_EQ(grown.block, DeskPromptFace::Block::ready);
    EXPECT_EQ(grown.readyPrompt, carried);
    // The count is the size of the appended line including its newline, 49 bytes here.
    EXPECT_EQ(grown.paidHandoffAfter,
              std::to_string(later.size()) +
                  " bytes of the chat came after this handoff; the prompt carries it after the "
                  "handoff.");
    const DeskRow warmingRow = rowIn("a1", DeskPromptDisplay::warming(99));
    const auto menu = DeskRowMenu::groups(warmingRow, desk->rowMenuInputs(warmingRow));
    // The row itself is warming, so these two items are usable because the menu inputs know about
    // the offered prompt.
    EXPECT_EQ(menu.at(1).items.at(1), (DeskRowMenuItem{DeskRowMenuAction::startFreshChat,
                                                       "start fresh chat in a terminal", true}));
    EXPECT_EQ(menu.at(1).items.at(2),
              (DeskRowMenuItem{DeskRowMenuAction::copyPrompt, "copy prompt", true}));

    // A handoff made here since, covering more of the chat, replaces it.
    state.tailOffset = sizeOf(transcript);
    // This handoff reaches the grown end of the transcript while the paid one stops at its earlier
    // size, so the one that covers more is used from here on.
    state.bakedArtifact = testing::artifact("## STATE\nnewer", state.tailOffset);
    stores.write(state);
    EXPECT_FALSE(desk->paidHandoffOffered("a1"));
    EXPECT_EQ(desk->paidHandoffAfterLine("a1"), std::nullopt);
    EXPECT_TRUE(desk->copyPrompt("a1"));
    EXPECT_EQ(pasteboard->written.back(),
              std::string(DeskReadyPrompt::kHandoffPreamble) + "## STATE\nnewer");
    // Guards the setup: had the transcript not grown, the two handoffs would cover the same bytes
    // and the checks above would show nothing.
    EXPECT_GT(state.tailOffset, covered);
}

TEST_F(DeskReadoutsTest, ACloudFinishOnAChatHeldBackByFailuresIsFinishedInTheRowMenu) {
    const std::string transcript = addChat("a1");
    // Adds 20001 bytes without adding a turn, so offsets and failed ranges have a sizeable
    // transcript to refer to.
    appendTo(transcript, std::string(20000, ' ') + "\n");
    auto state = CloseoutStoreState::fresh("a1");
    state.tailOffset = sizeOf(transcript);
    // The whole transcript is one failed piece, ending at tailOffset - 1 because the range
    // includes its last byte. Local preparation has thus reached the end without producing
    // anything usable.
    state.failures = {pieceFailure(0, state.tailOffset - 1, "h")};
    state.cloudHandoff = testing::artifact("## STATE\npaid for", sizeOf(transcript));
    stores.write(state);
    // The feed this row came from still said "warming 100%".
    const DeskRow row = rowIn("a1", DeskPromptDisplay::warming(100));
    const auto inputs = desk->rowMenuInputs(row);
    // The desk corrects the row's stale state from the store: a handoff that covers the transcript
    // makes the chat ready in spite of the failure.
    EXPECT_EQ(inputs.promptState, DeskPromptDisplay::ready());
    const auto money = DeskRowMenu::groups(row, inputs).at(1).items;
    // The finish entry says it is done and is no longer on offer, while starting a chat and
    // copying the prompt become available.
    EXPECT_EQ(money.at(0), (DeskRowMenuItem{DeskRowMenuAction::finishNow,
                                            "finish faster (ready)", false}));
    EXPECT_TRUE(money.at(1).enabled);
    EXPECT_EQ(money.at(2), (DeskRowMenuItem{DeskRowMenuAction::copyPrompt, "copy prompt", true}));
}

TEST_F(DeskReadoutsTest, AChatHeldBackByFailuresOffersPrepareAndSaysWhy) {
    const std::string transcript = addChat("a1");
    appendTo(transcript, std::string(20000, ' ') + "\n");
    auto state = CloseoutStoreState::fresh("a1");
    state.tailOffset = sizeOf(transcript);
    // The two ranges touch without overlapping and together cover the transcript, so the line has
    // to speak of 2 parts.
    state.failures = {pieceFailure(0, 9999, "h1"),
                      pieceFailure(10000, state.tailOffset - 1, "h2")};
    stores.write(state);
    // The prepare button waits for a known availability. Without this check the button
    // expectations below would fail for a reason unrelated to the failures.
    desk->ensureTier1AvailabilityChecked();
    settle();
    const std::string why =
        "this chat isn't fully prepared: the local model couldn't summarize 2 parts of it (it "
        "answered with an error). preparing again retries them.";

    const auto warming =
        DeskPromptFace::of(*desk, rowIn("a1", DeskPromptDisplay::warming(100)), false);
    // At 100 percent all of the text has been tried, but the failed pieces keep the chat from
    // being ready, so it stays in the warming block and offers to prepare again.
    EXPECT_EQ(warming.block, DeskPromptFace::Block::warming);
    EXPECT_TRUE(warming.prepareButton);
    EXPECT_EQ(warming.prepareLines, (std::vector<DeskPromptFace::Line>{{why, false}}));

    // Right after a prepare that failed, with the feed not caught up: what failed and why, never
    // "isn't started yet".
    primer->answer = CloseoutPrimer::Outcome::advanced(DaemonPromptState::warming(100, true, {}),
                                                       CloseoutMapOutcome::noNewContent());
    desk->prepareNow("a1");
    settle();
    // The row claims that nothing was started, as an old feed would. The prepare that just ended
    // takes the place of that text: first that it couldn't finish, then why.
    const auto prepare = DeskPromptFace::of(*desk, rowIn("a1", DeskPromptDisplay::absent()), false);
    EXPECT_EQ(prepare.block, DeskPromptFace::Block::prepare);
    EXPECT_TRUE(prepare.prepareButton);
    EXPECT_EQ(prepare.prepareLines,
              (std::vector<DeskPromptFace::Line>{
                  {"your computer couldn't finish preparing this chat.", true}, {why, false}}));

    // A handoff that failed is said so; with no handoff made here, nothing reads as finished
    // with the local model.
    state.failures.clear();
    // One chunk now covers the whole transcript, so no piece is missing and what remains to go
    // wrong is the handoff.
    state.chunks = {CloseoutChunk{0, 0, state.tailOffset - 1, 1, "s", "h", 1, 1}};
    // Records that a handoff was tried at the present end of the transcript, so its failure is
    // about the text as it now stands.
    state.lastGenerationAttemptTailOffset = state.tailOffset;
    state.generationFailures = {
        generationFailure("reduce step produced no closeout document")};
    stores.write(state);
    EXPECT_EQ(desk->notFullyPreparedLine("a1"),
              "this chat isn't fully prepared: the local model couldn't write its handoff (it "
              "answered with an error). preparing again retries it.");
    EXPECT_EQ(desk->finishFaceDisplay("a1"), std::nullopt);
    // A handoff made here that failed its checks is neither offered nor free.
    state.generationFailures.clear();
    state.bakedArtifact = testing::artifact("## STATE\nfailed", state.tailOffset, false);
    stores.write(state);
    EXPECT_EQ(desk->notFullyPreparedLine("a1"),
              "this chat isn't fully prepared: the local model couldn't write a handoff that "
              "passes its checks. preparing again retries it.");
    EXPECT_EQ(desk->finishFaceDisplay("a1"), std::nullopt);
    // The rejected handoff isn't used as the prompt. The desk falls back to the chunk summary "s"
    // with the preamble for summaries.
    EXPECT_EQ(desk->readyPromptText("a1"), std::string(DeskReadyPrompt::kSummaryPreamble) + "s");
    // The same kind of handoff, this time passing its checks, removes the gap line and brings back
    // the free finish face.
    state.bakedArtifact = testing::artifact("## STATE\nx", state.tailOffset);
    stores.write(state);
    EXPECT_EQ(desk->notFullyPreparedLine("a1"), std::nullopt);
    EXPECT_EQ(desk->finishFaceDisplay("a1"), DeskValveOutcomeDisplay{});  // free
}

// What held the chat back, in the desk's words: a timeout says so, a handoff with a part
// missing says so, and no time to prepare is offered for a chat whose text is all mapped.
TEST_F(DeskReadoutsTest, TheGapLineSaysWhatFailedInTheDesksWords) {
    const std::string transcript = addChat("a1");
    appendTo(transcript, std::string(20000, ' ') + "\n");
    auto state = CloseoutStoreState::fresh("a1");
    state.tailOffset = sizeOf(transcript);
    // Wraps the detail in the form that the desk recognises as a timeout. The detail itself, 120
    // seconds, doesn't appear in the line.
    const std::string timedOut = timedOutReason("no answer within 120 s");
    CloseoutChunkFailure piece = pieceFailure(0, 9999, "h1");
    piece.cause = timedOut;
    state.failures = {piece};
    stores.write(state);
    const std::string lead = "this chat isn't fully prepared: the local model couldn't ";
    EXPECT_EQ(desk->notFullyPreparedLine("a1"),
              lead + "summarize 1 part of it (it timed out). preparing again retries it.");
    // The row brings an estimate of zero seconds. As all the text has already been tried, no
    // estimate is passed on, instead of promising that preparing takes no time.
    const auto warming = DeskPromptFace::of(
        *desk, rowIn("a1", DeskPromptDisplay::warming(100, std::int64_t{0})), false);
    EXPECT_EQ(warming.percent, 100);
    EXPECT_EQ(warming.estimateSeconds, std::nullopt);

    state.failures.clear();
    state.chunks = {CloseoutChunk{0, 0, state.tailOffset - 1, 1, "s", "h", 1, 1}};
    state.lastGenerationAttemptTailOffset = state.tailOffset;
    // Pairs a failed handoff with the words expected after "couldn't". The bracket depends on kind
    // and cause: a timeout on a part, a refusal, and a reason with no cause to name, which gets no
    // bracket.
    const struct {
        CloseoutGenerationFailure failure;
        std::string words;
    } handoffs[] = {
        {{CloseoutFailureKind::other, CloseoutGenerationFailure::kPartWithoutHandoff, timedOut},
         "write all of its handoff (it timed out on a part of it)"},
        {{CloseoutFailureKind::refusal, CloseoutGenerationFailure::kNoDocument, "refusal"},
         "write its handoff (it declined)"},
        {generationFailure("no root summary available"), "write its handoff"},
    };
    for (const auto& c : handoffs) {
        SCOPED_TRACE(c.words);
        state.generationFailures = {c.failure};
        stores.write(state);
        EXPECT_EQ(desk->notFullyPreparedLine("a1"),
                  lead + c.words + ". preparing again retries it.");
    }
    // Kept out of the table because the sentence is built the other way round here: the cut-short
    // answers come first and the handoff follows as their result.
    state.generationFailures = {{CloseoutFailureKind::other, CloseoutGenerationFailure::kNoDocument,
                                 cutShortReason("stopped its answer for length at 200 tokens")}};
    stores.write(state);
    EXPECT_EQ(desk->notFullyPreparedLine("a1"),
              "this chat isn't fully prepared: the local model's answers were cut short, so it "
              "couldn't write its handoff. preparing again retries it.");

    // Combinations that failed come first: a handoff over their joins, too long to be made or
    // passing its checks, is not what failed.
    state.chunks.push_back(CloseoutChunk{1, 0, state.tailOffset - 1, 1, "t", "h2", 1, 1});
    // The node's children are the hashes of the two chunks, and its text "s t" is just their
    // summaries put end to end: a join where a combined summary should be.
    state.tree.levels = {{{CloseoutTree::Node::make({"h", "h2"}, "s t", true)}}};
    state.reduceFailures = {
        {1, 1, {"h", "h2"}, CloseoutFailureKind::refusal, std::nullopt, std::nullopt}};
    // A failed handoff is stored next to the failed combination, to check that the line names the
    // combination alone.
    state.generationFailures = {handoffs[0].failure};
    stores.write(state);
    EXPECT_EQ(desk->notFullyPreparedLine("a1"),
              lead + "combine 1 part of its summary (it declined). preparing again retries it.");
    state.generationFailures.clear();
    state.bakedArtifact = testing::artifact("## STATE\nover joins", state.tailOffset);
    // Marks the handoff as made over one join. It passes its checks, yet the chat must not lose
    // its gap line.
    state.bakedArtifact->document.degradation_count = 1;
    // With no failure on record the gap is found from the join left in the tree, and with no cause
    // known the line falls back to "it answered with an error".
    state.reduceFailures.clear();
    stores.write(state);
    EXPECT_EQ(desk->notFullyPreparedLine("a1"),
              lead +
                  "combine 1 part of its summary (it answered with an error). preparing "
                  "again retries it.");
    // A handoff over joins passed its checks, yet the chat is not finished with the local model.
    EXPECT_EQ(desk->finishFaceDisplay("a1"), std::nullopt);
}

// Pieces and combinations that failed together are both named; combinations too long for the
// local model's context, as a retry at that size cannot make them, are said apart: the context
// is too small for the chat.
TEST_F(DeskReadoutsTest, TheGapLineNamesFailedPiecesAndCombinationsAndAContextTooSmall) {
    const std::string transcript = addChat("a1");
    appendTo(transcript, std::string(20000, ' ') + "\n");
    auto state = CloseoutStoreState::fresh("a1");
    state.tailOffset = sizeOf(transcript);
    // The chunks stop at byte 9999, which leaves the range from 10000 on for the failed pieces of
    // the cases below.
    state.chunks = {CloseoutChunk{0, 0, 9999, 1, "s", "h", 1, 1},
                    CloseoutChunk{1, 0, 9999, 1, "t", "h2", 1, 1}};
    state.tree.levels = {{{CloseoutTree::Node::make({"h", "h2"}, "s t", true)}}};
    const std::vector<std::string> children = {"h", "h2"};
    // The model's context was exceeded and the piece couldn't be made smaller. Whether trying
    // again helps then depends on the two context sizes stored with the failure.
    const auto tooLong = CloseoutFailureKind::exceededContextWindowSizeAtFloor;
    const std::string lead = "this chat isn't fully prepared: ";
    const std::string cutShort = cutShortReason("stopped its answer for length at 200 tokens");
    // Like pieceFailure, but with the cause that changes the opening of the sentence.
    const auto cutShortPiece = [&cutShort](std::int64_t start, std::int64_t end, std::string hash) {
        CloseoutChunkFailure piece = pieceFailure(start, end, std::move(hash));
        piece.cause = cutShort;
        return piece;
    };
    // The two numbers at the end of a combination decide its wording. With 4096 and 4096 the call
    // already had the full context, so a larger one is needed; with 4096 and 1'000'000 there was
    // room left, so a plain retry is offered. Failures that share an opening are joined by "or"
    // and counted together, so 2 pieces and 1 combination give "them", while failures that need
    // different openings get a sentence and a retry note apiece.
    const struct {
        const char* name;
        std::vector<CloseoutChunkFailure> pieces;
        CloseoutReduceFailure combine;
        std::string line;
    } cases[] = {
        {"pieces and a combination",
         {pieceFailure(10000, 14999, "p1"), pieceFailure(15000, state.tailOffset - 1, "p2")},
         {1, 1, children, CloseoutFailureKind::refusal, std::nullopt, std::nullopt},
         lead + "the local model couldn't summarize 2 parts of it (it answered with an error) or "
                "combine 1 part of its summary (it declined). preparing again retries them."},
        {"a combination too long for the context it had",
         {},
         {1, 1, children, tooLong, 4096, 4096},
         lead + "the local model's context is too small for this chat, so it couldn't combine 1 "
                "part of its summary. preparing again retries it once the context is larger."},
        // The piece failed for another reason, and preparing again retries it as it is.
        {"a piece and a combination too long for the context it had",
         {pieceFailure(10000, state.tailOffset - 1, "p1")},
         {1, 1, children, tooLong, 4096, 4096},
         lead + "the local model couldn't summarize 1 part of it (it answered with an error). "
                "preparing again retries it. the local model's context is too small for this "
                "chat, so it couldn't combine 1 part of its summary. preparing again retries it "
                "once the context is larger."},
        {"too long in an older store, which kept no context size",
         {},
         {1, 1, children, tooLong, std::nullopt, std::nullopt},
         lead + "the local model couldn't combine 1 part of its summary (too long for its "
                "context). preparing again retries it."},
        // The server stated more than the call held: the next prepare tries it again.
        {"too long for a context it did not fill",
         {},
         {1, 1, children, tooLong, 4096, 1'000'000},
         lead + "the local model couldn't combine 1 part of its summary (too long for its "
                "context). preparing again retries it."},
        {"pieces and a combination whose answers were cut short",
         {cutShortPiece(10000, 14999, "p1"), cutShortPiece(15000, state.tailOffset - 1, "p2")},
         {1, 1, children, CloseoutFailureKind::other, std::nullopt, std::nullopt, cutShort},
         lead + "the local model's answers were cut short, so it couldn't summarize 2 parts of "
                "it or combine 1 part of its summary. preparing again retries them."},
        {"a piece that failed otherwise and a combination cut short",
         {pieceFailure(10000, state.tailOffset - 1, "p1")},
         {1, 1, children, CloseoutFailureKind::other, std::nullopt, std::nullopt, cutShort},
         lead + "the local model couldn't summarize 1 part of it (it answered with an error). "
                "preparing again retries it. the local model's answers were cut short, so it "
                "couldn't combine 1 part of its summary. preparing again retries it."},
    };
    // The failures are replaced in full for each case while chunks and tree stay, so a case can't
    // inherit a failure from the one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.failures = c.pieces;
        state.reduceFailures = {c.combine};
        stores.write(state);
        EXPECT_EQ(desk->notFullyPreparedLine("a1"), c.line);
    }
}

TEST_F(DeskReadoutsTest, APrepareThatReachedReadyGivesWayOnceTheChatGrowsPastIt) {
    const std::string transcript = addChat("a1");
    // Padding before the first prepare, so the later growth is measured from a transcript that
    // already has some size.
    appendTo(transcript, std::string(9000, ' ') + "\n");
    auto state = CloseoutStoreState::fresh("a1");
    state.tailOffset = sizeOf(transcript);
    // One chunk covers the transcript to its end, which gives the prompt that reaching ready
    // requires. The fake primer's default answer supplies the ready outcome.
    state.chunks = {CloseoutChunk{0, 0, state.tailOffset - 1, 1, "prepared", "h", 1, 1}};
    stores.write(state);
    desk->prepareNow("a1");
    settle();
    EXPECT_TRUE(desk->primerReachedReady("a1"));
    // Grown past what the prepare reached, the pane follows the row back to warming.
    appendTo(transcript, std::string(20000, ' ') + "\n");
    // No feed and no new prepare came in between, and the stored outcome is still ready. The
    // answer changes because the file is now 20001 bytes longer than what was prepared.
    EXPECT_FALSE(desk->primerReachedReady("a1"));
    EXPECT_EQ(DeskPromptFace::of(*desk, rowIn("a1", DeskPromptDisplay::warming(30)), false).block,
              DeskPromptFace::Block::warming);
}

}  // namespace
}  // namespace tolvin::desk
