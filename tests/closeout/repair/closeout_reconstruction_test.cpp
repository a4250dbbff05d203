// Repairing a chat whose escalated cloud finish lost its records: the two runs' transcripts
// are priced and their records appended to the chat's store, or nothing is written.

#include "closeout/repair/closeout_reconstruction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/time/iso8601.h"
#include "base/files/whole_file.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/closeout_store_lock.h"
#include "support/home_file_system.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;
using testing::Json;
using ::testing::StartsWith;

// The slash and the dot both matter: writeRun stores the runs in the folder "-work-my-repo", where
// each has become a dash.
constexpr const char* kRepo = "/work/my.repo";
constexpr const char* kStart = "2026-03-01T10:00:00Z";
constexpr const char* kEnd = "2026-03-01T10:00:01.500Z";

double referenceSeconds(const char* timestamp) {
    // The parsed optional is dereferenced unchecked, so the timestamp must be valid, as the two
    // constants are.
    return iso8601::toReferenceSeconds(*iso8601::parse(timestamp));
}

// A cloud run's transcript: a user line that opens it, then one streamed request.
struct CloudRun {
    std::string model;
    // Each flag takes one part out of the transcript, so that a failure case can lack just that
    // part.
    bool withCwd = true;
    bool withTimestamps = true;
    bool withUsage = true;
};

std::string transcript(const CloudRun& run) {
    Json user = testing::userText("CLOSEOUT TASK");
    if (run.withCwd) user["cwd"] = kRepo;
    if (run.withTimestamps) user["timestamp"] = kStart;
    std::vector<Json> lines{user};
    if (run.withUsage) {
        testing::AssistantLine line;
        line.requestId = "req-1";
        line.model = run.model;
        line.usage.output = 10;
        if (run.withTimestamps) line.timestamp = kEnd;
        // The same request is written twice, first with 10 output tokens and then with 1,000,000.
        // The expected cost records count 1,000,000 and not 1,000,010, so lines of one request
        // must not be added up.
        lines.push_back(testing::assistant(line));
        line.usage.output = 1'000'000;  // the request's last line carries its counts
        lines.push_back(testing::assistant(line));
    }
    return testing::jsonl(lines);
}

// The record that a default transcript should produce: it starts at the user line's timestamp,
// ends at that of the request, and is marked as reconstructed.
CloudDispatchRecord dispatchRecord(std::string sessionId, std::string model) {
    CloudDispatchRecord record;
    record.sessionId = std::move(sessionId);
    record.requestedModel = std::move(model);
    record.timestamp = referenceSeconds(kStart);
    record.cwd = kRepo;
    record.dispatchFailed = false;
    record.endTime = referenceSeconds(kEnd);
    record.reconstructed = true;
    return record;
}

class ReconstructionTest : public ::testing::Test {
  protected:
    // The store starts with a chunk, a tail offset and one earlier dispatch record, so that a
    // repair which rewrote the store instead of appending would be noticed. The state is kept in
    // before as the base for later comparisons.
    void SetUp() override {
        CloseoutStoreState state = CloseoutStoreState::fresh("chat-1");
        state.tailOffset = 4096;
        state.chunks = {CloseoutChunk{0, 0, 4095, 10, "did things", "h", 1, 1}};
        state.dispatchRecords = {earlier};
        CloseoutStore::save(state, base, fm);
        before = state;
        haiku = writeRun("aa11-bb22", {"claude-haiku-4-5"});
        // This run carries a dated model id, while the records are expected to hold the plain
        // "claude-sonnet-5".
        sonnet = writeRun("cc33-dd44", {"claude-sonnet-5-20260101"});
    }

    // The file's name without its extension is the session id the repair reads back. The returned
    // path is what the tests pass on as a run.
    std::string writeRun(const std::string& sessionId, const CloudRun& run) const {
        return dir.write("home/.claude/projects/-work-my-repo/" + sessionId + ".jsonl",
                         transcript(run));
    }
    // Comparing raw bytes also catches a rewrite that would load as an equal state. A store that
    // cannot be read gives an empty string.
    std::string storeBytes(const std::string& sessionId = "chat-1") const {
        return readWholeFile(base + "/" + sessionId + "/store.json").value_or("");
    }
    CloseoutReconstructionResult reconstruct(const std::string& chat, const std::string& first,
                                             const std::string& second) const {
        return CloseoutReconstruction::runOnce(base, fm, chat, first, second);
    }

    // The order of these members matters: base and fm are built from dir, which must be
    // initialized first.
    testing::TempDir dir;
    std::string base = dir.str() + "/Tolvin/closeout";
    testing::HomeFileSystem fm{dir.str() + "/home"};
    CloudDispatchRecord earlier = dispatchRecord("ee99", "claude-haiku-4-5");
    CloseoutStoreState before;
    std::string haiku;
    std::string sonnet;
};

TEST_F(ReconstructionTest, AppendsBothRunsInEscalationOrderAndOnlyOnce) {
    CloseoutReconstructionResult result = reconstruct("chat-1", haiku, sonnet);
    ASSERT_TRUE(result.succeeded) << result.reason;
    const CloudDispatchRecord haikuRecord = dispatchRecord("aa11-bb22", "claude-haiku-4-5");
    const CloudDispatchRecord sonnetRecord = dispatchRecord("cc33-dd44", "claude-sonnet-5");
    // In both cost records 1.5 is the time in seconds from kStart to kEnd, and 1,000,000 is the
    // output count of the request's last line.
    const CostRecord haikuCost("haiku", 0, 1'000'000, 1.5, false, 0, 0, 5.0, "claude-haiku-4-5", 0,
                               0, "aa11-bb22");
    const CostRecord sonnetCost("sonnet", 0, 1'000'000, 1.5, false, 0, 0, 10.0, "claude-sonnet-5",
                                0, 0, "cc33-dd44");
    EXPECT_THAT(result.dispatchRecords, ElementsAre(haikuRecord, sonnetRecord));
    EXPECT_THAT(result.costRecords, ElementsAre(haikuCost, sonnetCost));

    // The expected state grows from before, so the chunk, the tail offset and the earlier record
    // must still be there, with the new records after them in the order haiku, sonnet.
    CloseoutStoreState expected = before;
    expected.appendDispatchRecords({haikuRecord, sonnetRecord});
    expected.appendCostRecords({haikuCost, sonnetCost});
    EXPECT_EQ(CloseoutStore::load("chat-1", base, fm), expected);

    const std::string saved = storeBytes();
    // Running the repair again is a success that adds nothing: the result holds no records and the
    // file does not change by a byte, so a repeat cannot count the cost twice.
    CloseoutReconstructionResult again = reconstruct("chat-1", haiku, sonnet);
    EXPECT_TRUE(again.succeeded) << again.reason;
    EXPECT_TRUE(again.dispatchRecords.empty());
    EXPECT_TRUE(again.costRecords.empty());
    EXPECT_EQ(storeBytes(), saved);
}

TEST_F(ReconstructionTest, AnyFailureLeavesTheStoreAsItWas) {
    // The content is a valid sonnet run, so its file name is the one thing that can make it fail.
    const std::string misnamed = dir.write("home/notes.txt", transcript({"claude-sonnet-5"}));
    const std::string missing = dir.str() + "/home/ff00.jsonl";
    struct Case {
        const char* name;
        std::string chat;
        std::string first;
        std::string second;
        std::string reasonStart;
    };
    // In most cases the haiku run is good and the sonnet run fails, which shows that the first
    // run's records are not saved on their own. The swapped case fails on the haiku run, as each
    // position accepts only its own model. The reasons are compared by their start, so details
    // after it may vary.
    const Case cases[] = {
        {"unsafe chat id", "../chat-1", haiku, sonnet, "not a safe session id"},
        {"chat without a store", "chat-9", haiku, sonnet,
         "no readable closeout store for the chat"},
        {"transcript missing", "chat-1", missing, sonnet,
         "haiku run: transcriptMissing(\"" + missing + "\")"},
        {"not named after a session id", "chat-1", haiku, misnamed,
         "sonnet run: invalidSessionId(\"notes.txt\")"},
        {"the runs swapped", "chat-1", sonnet, haiku, "haiku run: modelMismatch(turn 0"},
        {"a model without a price", "chat-1", haiku, writeRun("a1", {"gpt-5"}),
         "sonnet run: pricingFailed("},
        {"no priced turn", "chat-1", haiku, writeRun("a2", {"claude-sonnet-5", true, true, false}),
         "sonnet run: pricingFailed("},
        {"no timestamp", "chat-1", haiku, writeRun("a3", {"claude-sonnet-5", true, false}),
         "sonnet run: noTimestamp("},
        {"no working directory", "chat-1", haiku, writeRun("a4", {"claude-sonnet-5", false}),
         "sonnet run: noWorkingDirectory("},
    };
    // Taken after the table is built, since some cases write further transcripts; those go under
    // the home folder and leave the store alone.
    const std::string saved = storeBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutReconstructionResult result = reconstruct(c.chat, c.first, c.second);
        EXPECT_FALSE(result.succeeded);
        EXPECT_THAT(result.reason, StartsWith(c.reasonStart));
        EXPECT_TRUE(result.dispatchRecords.empty());
        EXPECT_EQ(storeBytes(), saved);
    }
    // A failed repair must not create a folder for a chat that had none. For "../chat-1" the path
    // would have led from the closeout folder up to Tolvin/chat-1, so that place is checked as
    // well.
    EXPECT_FALSE(std::filesystem::exists(base + "/chat-9"));
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/Tolvin/chat-1"));
}

TEST_F(ReconstructionTest, WaitsForTheChatsStoreLockAndKeepsWhatAnotherWriterSaved) {
    std::optional<CloseoutStoreLock> other = CloseoutStoreLock::acquire("chat-1", base);
    ASSERT_TRUE(other.has_value());
    std::atomic<bool> done = false;
    CloseoutReconstructionResult result;
    // The thread is declared after result and done, which it writes to, so its destructor joins
    // before they are destroyed. The plain result is read only after the join; just done is read
    // while the thread runs, so it is atomic.
    std::jthread repair([&] {
        result = reconstruct("chat-1", haiku, sonnet);
        done = true;
    });

    // The other writer saves while it holds the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This save comes after the repair has started. If the repair read the store before it held
    // the lock, it would write back a state without the "0f0f" record and lose it.
    CloseoutStoreState meanwhile = before;
    meanwhile.appendDispatchRecords({dispatchRecord("0f0f", "claude-opus-5")});
    CloseoutStore::save(meanwhile, base, fm);
    EXPECT_FALSE(done) << "the repair did not wait for the chat's store lock";
    // The lock must be released before the join; the other way round, the repair would wait for
    // the lock and this thread for the repair.
    other.reset();
    repair.join();

    ASSERT_TRUE(result.succeeded) << result.reason;
    std::optional<CloseoutStoreState> saved = CloseoutStore::load("chat-1", base, fm);
    ASSERT_TRUE(saved.has_value());
    // The four are the earlier record, the other writer's and the two repaired runs, in that
    // order.
    ASSERT_EQ(saved->dispatchRecords.size(), 4u);
    EXPECT_EQ(saved->dispatchRecords[1].sessionId, "0f0f");
    EXPECT_EQ(saved->dispatchRecords[2].sessionId, "aa11-bb22");
    EXPECT_EQ(saved->dispatchRecords[3].sessionId, "cc33-dd44");
}

}  // namespace
}  // namespace tolvin
