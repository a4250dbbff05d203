// A cloud finish never runs on unrecorded: when the program quits during one, its claude run is
// stopped with it and recorded as failed; when the program dies, the next start ends the run it
// left going and records it. Run against the fake claude tool waiting in a real process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/processes/process_identity.h"
#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/cloud/cloud_run_quit.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/cloud_run_file.h"
#include "daemon/closeout_actions/closeout_valve.h"
#include "daemon/closeout_actions/cloud_run_sweep.h"
#include "support/closeout_records.h"
#include "support/fake_claude.h"
#include "support/wait_until.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

class CloudRunEndTest : public ::testing::Test {
  protected:
    CloudRunEndTest() {
        CloseoutStore::save(CloseoutStoreState::fresh("chat-1"), base, chat.fm());
        claude.behave({"", "", 0, std::nullopt, "", 0, /*hang=*/true});
    }

    // The desk's finish as the program runs it: held until recorded, watching `quit`. The time
    // limit only keeps a broken build from waiting for ever.
    std::optional<CloseoutValve::Outcome> finish() {
        process::Limits limits;
        limits.timeLimit = 60s;
        CloudRunner runner(
            std::make_shared<SystemCloudProcessLauncher>(
                SystemCloudProcessLauncher::Options{limits, claude.environment(), &quit, base}),
            claude.executable());
        const CloudRunQuit::Hold hold(quit);
        return CloseoutValve::trigger("chat-1", chat.transcriptPath(), chat.repo().root(), base,
                                      runner, chat.fm(), std::nullopt, false,
                                      chat.repo().outside() + "/projects", 3.0);
    }

    std::optional<CloudRunFile> runFile() const {
        return CloudRunFiles::read(*CloudRunFiles::path(base, "chat-1"), chat.fm());
    }

    // The claude process of the run, once its file names it.
    pid_t runningClaude() const {
        std::optional<CloudRunFile> run;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                run = runFile();
                return run && run->pid && process::startTicks(static_cast<pid_t>(*run->pid));
            },
            30s));
        return run && run->pid ? static_cast<pid_t>(*run->pid) : -1;
    }

    void expectEndedAndRecordedFailed(pid_t claudePid) const {
        EXPECT_TRUE(testing::waitUntil([&] { return !process::startTicks(claudePid); }, 30s))
            << "claude is still running";
        const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
        ASSERT_TRUE(store);
        ASSERT_EQ(store->dispatchRecords.size(), 1u);
        const CloudDispatchRecord& record = store->dispatchRecords[0];
        EXPECT_TRUE(record.dispatchFailed);
        EXPECT_EQ(record.rawStderr, std::string(kQuitDuringFinish));
        EXPECT_EQ(record.requestedModel, "claude-haiku-4-5");
        EXPECT_EQ(record.cwd, chat.repo().root());
        EXPECT_EQ(record.counterfactualResumeUsd, 3.0);
        EXPECT_FALSE(std::filesystem::exists(*CloudRunFiles::path(base, "chat-1")));
    }

    testing::ChatFixture chat;
    testing::FakeClaude claude;
    CloudRunQuit quit;
    std::string base = chat.repo().outside() + "/closeout";
};

TEST_F(CloudRunEndTest, AQuitDuringAFinishEndsItsRunAndRecordsItFailed) {
    std::optional<CloseoutValve::Outcome> outcome;
    std::thread worker([&] { outcome = finish(); });
    const pid_t claudePid = runningClaude();
    EXPECT_TRUE(quit.requestAndWait(30s));
    worker.join();
    expectEndedAndRecordedFailed(claudePid);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->recordsPersisted);
    // A finish asked for once the quit is under way starts nothing, and is recorded too.
    const auto later = finish();
    ASSERT_TRUE(later);
    const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
    ASSERT_EQ(store->dispatchRecords.size(), 2u);
    EXPECT_EQ(store->dispatchRecords[1].rawStderr, std::string(kQuitDuringFinish));
}

TEST_F(CloudRunEndTest, ARunTheProgramsDeathLeftGoingIsEndedAndRecordedAtTheNextStart) {
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        finish();
        ::_exit(0);
    }
    const pid_t claudePid = runningClaude();
    EXPECT_EQ(runFile()->ownerPid, program);
    // Another session of the program, sharing the data folder, leaves the live program's run
    // alone.
    EXPECT_EQ(CloudRunSweep::endLeftRuns(base, chat.fm(), 450.0, 5s), 0u);
    EXPECT_TRUE(process::startTicks(claudePid)) << "the live program's run was ended";
    EXPECT_TRUE(runFile());
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // The death of the program alone leaves the run going and unrecorded.
    EXPECT_TRUE(process::startTicks(claudePid));
    EXPECT_TRUE(CloseoutStore::loadReadOnly("chat-1", base, chat.fm())->dispatchRecords.empty());

    EXPECT_EQ(CloudRunSweep::endLeftRuns(base, chat.fm(), 500.0, 5s), 1u);
    expectEndedAndRecordedFailed(claudePid);
    EXPECT_EQ(CloseoutStore::loadReadOnly("chat-1", base, chat.fm())->dispatchRecords[0].endTime,
              500.0);
}

// What the start finds in a run file: a process whose id another one holds now is never
// signalled, a run whose program still runs is left to it, a run is recorded once, and only a
// chat with a store gets a record.
TEST_F(CloudRunEndTest, TheStartEndsOnlyTheRunItselfAndRecordsOnlyIntoAStore) {
    const auto ownTicks = process::startTicks(::getpid());
    ASSERT_TRUE(ownTicks);
    CloudRunFile run{"chat-1", std::nullopt, std::nullopt, testing::cloudRun("x", 400.0),
                     std::nullopt, std::nullopt};
    run.record.sessionId.reset();
    CloudRunFile reused = run;
    reused.pid = ::getpid();
    reused.startTicks = static_cast<std::int64_t>(*ownTicks) + 1;
    CloudRunFile storeless = run;
    storeless.chatSessionId = "chat-without-store";
    CloudRunFile ownerRuns = run;
    ownerRuns.ownerPid = ::getpid();
    ownerRuns.ownerStartTicks = static_cast<std::int64_t>(*ownTicks);
    CloudRunFile ownerEnded = ownerRuns;
    ownerEnded.ownerStartTicks = static_cast<std::int64_t>(*ownTicks) + 1;
    // What the finish saved before its program died, short of removing the file.
    CloudDispatchRecord saved = run.record;
    saved.dispatchFailed = false;
    saved.endTime = 450.0;
    struct Case {
        const char* name;
        std::optional<CloudRunFile> file;  // nothing: a file that does not decode
        std::vector<CloudDispatchRecord> stored;
        std::size_t recorded;
        std::optional<std::string> rawStdout;
        bool fileLeft = false;
    };
    const Case cases[] = {
        {"its id is another process's now", reused, {}, 1, ""},
        {"the child never started", run, {}, 1, std::nullopt},
        {"the chat has no store", storeless, {}, 0, std::nullopt},
        {"damaged", std::nullopt, {}, 0, std::nullopt},
        {"its record is in the store already", run, {saved}, 0, std::nullopt},
        {"its program still runs", ownerRuns, {}, 0, std::nullopt, true},
        {"its program ended", ownerEnded, {}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutStoreState fresh = CloseoutStoreState::fresh("chat-1");
        fresh.appendDispatchRecords(c.stored);
        CloseoutStore::save(fresh, base, chat.fm());
        std::filesystem::remove_all(base + "/.runs");
        if (c.file) {
            CloudRunFiles::write(*c.file, base, chat.fm());
        } else {
            std::filesystem::create_directories(base + "/.runs");
            chat.repo().write("closeout/.runs/chat-1.json", "{\"pid\":");
        }
        EXPECT_EQ(CloudRunSweep::endLeftRuns(base, chat.fm(), 500.0, 1s), c.recorded);
        EXPECT_EQ(CloudRunFiles::list(base, chat.fm()).empty(), !c.fileLeft);
        const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
        ASSERT_EQ(store->dispatchRecords.size(), c.stored.size() + c.recorded);
        EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), store->dispatchRecords.begin()));
        if (c.recorded == 0) continue;
        const CloudDispatchRecord& added = store->dispatchRecords.back();
        EXPECT_EQ(added.rawStdout, c.rawStdout);
        EXPECT_EQ(added.rawStderr, std::string(kQuitDuringFinish));
        EXPECT_FALSE(CloseoutStore::loadReadOnly("chat-without-store", base, chat.fm()));
    }
}

}  // namespace
}  // namespace tolvin
