// A cloud finish never runs on unrecorded: when the program quits during one, its claude run is
// stopped with it and recorded as failed; when the program dies, the next start records the run
// it left as what it came to, watching one still going to its end. Run against the fake claude
// tool waiting in a real process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/whole_file.h"
#include "base/processes/process_identity.h"
#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/cloud/cloud_run_quit.h"
#include "closeout/cloud/transcript_locator.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/cloud_run_file.h"
#include "closeout/store/cloud_run_folder.h"
#include "closeout/store/cloud_run_owner.h"
#include "daemon/closeout_actions/closeout_valve.h"
#include "daemon/closeout_actions/cloud_run_sweep.h"
#include "daemon/closeout_actions/left_run_watch.h"
#include "support/background_process.h"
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
                                      projectsRoot, 3.0);
    }

    // Another program of the user's, finishing the chat: a child process that ends once the
    // finish is recorded. Its id.
    pid_t programFinishing() {
        const pid_t program = ::fork();
        if (program == 0) {
            finish();
            ::_exit(0);
        }
        return program;
    }

    std::optional<CloudRunFile> runFile() const {
        const auto found = CloudRunFolder::find(base, "chat-1");
        return found ? std::optional(found->run) : std::nullopt;
    }

    // The claude process of the run, once its file names it and the stand-in waits where it was
    // told to: while it is still execing (its shell, then the program it hangs in) its
    // environment cannot be read, and the run would not yet show as provably going.
    pid_t runningClaude() const {
        std::optional<CloudRunFile> run;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                run = runFile();
                return run && run->pid && process::startTicks(static_cast<pid_t>(*run->pid)) &&
                       CloudRunOwner::provenClaude(*run) &&
                       standInWaits(static_cast<pid_t>(*run->pid));
            },
            30s));
        return run && run->pid ? static_cast<pid_t>(*run->pid) : -1;
    }

    bool standInWaits(pid_t pid) const {
        const std::optional<std::string> name =
            readWholeFile("/proc/" + std::to_string(pid) + "/comm");
        return (name && *name == "sleep\n") || claude.waiting();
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
        EXPECT_FALSE(std::filesystem::exists(base + "/.runs/chat-1.stdout"));
    }

    testing::ChatFixture chat;
    testing::FakeClaude claude;
    CloudRunQuit quit;
    std::string base = chat.repo().outside() + "/closeout";
    std::string projectsRoot = chat.repo().outside() + "/projects";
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

// A run its program's death left going is the next start's to watch, never to end: the sweep
// records nothing and signals nothing while the run's claude goes on, and the run stays noted.
// Only a run past the time limit a finish runs under is ended, as the launcher would have.
TEST_F(CloudRunEndTest, ARunTheProgramsDeathLeftGoingIsWatchedNotEndedAtTheNextStart) {
    const pid_t program = programFinishing();
    ASSERT_GE(program, 0);
    const pid_t claudePid = runningClaude();
    EXPECT_EQ(runFile()->ownerPid, program);
    // Another session of the program, sharing the data folder, leaves the live program's run
    // alone.
    CloudRunSweep::Swept swept = CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), 450.0);
    EXPECT_TRUE(swept.recorded.empty());
    EXPECT_TRUE(swept.going.empty());
    EXPECT_TRUE(process::startTicks(claudePid)) << "the live program's run was ended";
    EXPECT_TRUE(runFile());
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // The death of the program alone leaves the run going and unrecorded.
    EXPECT_TRUE(process::startTicks(claudePid));
    EXPECT_TRUE(CloseoutStore::loadReadOnly("chat-1", base, chat.fm())->dispatchRecords.empty());

    swept = CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), CloudRunner::systemNow());
    EXPECT_TRUE(swept.recorded.empty());
    ASSERT_EQ(swept.going.size(), 1u);
    EXPECT_EQ(swept.going[0].claude, claudePid);
    EXPECT_TRUE(process::startTicks(claudePid)) << "the left run was ended";
    EXPECT_TRUE(runFile()) << "the left run is no longer noted";
    EXPECT_TRUE(CloseoutStore::loadReadOnly("chat-1", base, chat.fm())->dispatchRecords.empty());

    // Past its time limit, it is stopped and recorded as the launcher stops and records one.
    swept = CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), CloudRunner::systemNow(),
                                         1ms, 5s);
    EXPECT_TRUE(swept.going.empty());
    ASSERT_EQ(swept.recorded.size(), 1u);
    EXPECT_TRUE(testing::waitUntil([&] { return !process::startTicks(claudePid); }, 30s));
    const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
    ASSERT_EQ(store->dispatchRecords.size(), 1u);
    EXPECT_TRUE(store->dispatchRecords[0].dispatchFailed);
    EXPECT_EQ(store->dispatchRecords[0].rawStderr, timeLimitMessage(1ms));
    EXPECT_FALSE(runFile());
}

// Two programs on one data folder: while one runs a chat's finish, a finish of that chat in the
// other starts no second claude run and leaves the first one's file as it is, so that its
// program still records it.
TEST_F(CloudRunEndTest, AFinishAnotherProgramRunsIsNeitherRepeatedNorWrittenOver) {
    const pid_t program = programFinishing();
    ASSERT_GE(program, 0);
    const pid_t claudePid = runningClaude();
    const std::string runFilePath = *CloudRunFiles::path(base, "chat-1");
    const std::optional<std::string> before = readWholeFile(runFilePath);

    const std::optional<CloseoutValve::Outcome> second = finish();
    ASSERT_TRUE(second);
    const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
    ASSERT_EQ(store->dispatchRecords.size(), 1u);
    EXPECT_EQ(store->dispatchRecords[0].rawStderr, "another Tolvin is finishing this chat");
    EXPECT_EQ(readWholeFile(runFilePath), before) << "the first program's run file changed";
    EXPECT_TRUE(process::startTicks(claudePid)) << "the first program's run was ended";

    // Its own file is what the next start watches the run by once that program dies.
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    const CloudRunSweep::Swept swept =
        CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), CloudRunner::systemNow());
    ASSERT_EQ(swept.going.size(), 1u);
    EXPECT_EQ(swept.going[0].claude, claudePid);
    EXPECT_TRUE(CloudRunSweep::endGoing(swept.going[0], 5s));
    EXPECT_FALSE(process::startTicks(claudePid));
}

// What the start finds in a run file: a process whose id another one holds now is never
// signalled, a run whose program still runs is left to it, a run is recorded once, only a chat
// with a store gets a record, and a damaged file, being no run file, stays.
TEST_F(CloudRunEndTest, TheStartEndsOnlyTheRunItselfAndRecordsOnlyIntoAStore) {
    const auto ownTicks = process::startTicks(::getpid());
    ASSERT_TRUE(ownTicks);
    CloudRunFile run{"chat-1",     std::nullopt, std::nullopt, testing::cloudRun("x", 400.0),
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
        {"damaged", std::nullopt, {}, 0, std::nullopt, true},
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
        EXPECT_EQ(
            CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), 500.0).recorded.size(),
            c.recorded);
        EXPECT_EQ(std::filesystem::exists(base + "/.runs/chat-1.json"), c.fileLeft);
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

// A process group as a run's claude leaves it: a leader of its own group, started with the
// one environment entry given, sleeping until the test ends it.
std::unique_ptr<testing::BackgroundProcess> sleepingGroup(const std::string& entry) {
    auto group = std::make_unique<testing::BackgroundProcess>(
        "/bin/sleep", std::vector<std::string>{"600"}, std::vector<std::string>{entry}, "/dev/null",
        "/dev/null", /*ownGroup=*/true);
    // Until exec has given it that environment, it is this test's copy.
    EXPECT_TRUE(
        testing::waitUntil([&] { return process::environmentHolds(group->pid(), entry); }, 10s));
    return group;
}

// A file the program did not write, or one in a place it did not write it to, moves nothing: a
// process group is signalled (a run past its time limit) only when its leader is provably the
// run launched (an id of a process other than init, leading a group other than this program's,
// started at the recorded instant and with the run's mark), and only run files of the
// program's own folder go.
TEST_F(CloudRunEndTest, TheStartSignalsOnlyAProvenRunAndRemovesOnlyRunFiles) {
    namespace fs = std::filesystem;
    const std::string mark = CloudRunFiles::newMark();
    const auto run = sleepingGroup(CloudRunFiles::markEntry(mark));
    const auto stranger = sleepingGroup("UNRELATED=1");
    const auto ticksOf = [](pid_t pid) {
        return static_cast<std::int64_t>(process::startTicks(pid).value_or(0));
    };
    const auto naming = [&](std::int64_t pid, std::int64_t ticks) {
        return CloudRunFile{"chat-1",     pid,          ticks, testing::cloudRun("x", 400.0),
                            std::nullopt, std::nullopt, mark};
    };
    const CloudRunFile proven = naming(run->pid(), ticksOf(run->pid()));
    const std::string runs = base + "/.runs";
    const std::string runFile = runs + "/chat-1.json";
    // A folder of the user's own files, outside the store.
    const std::string own = chat.repo().outside() + "/own";
    const auto put = [](const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << bytes;
    };
    const auto writeRun = [&](const CloudRunFile& file) {
        return [&, file] { CloudRunFiles::write(file, base, chat.fm()); };
    };
    struct Case {
        const char* name;
        std::function<void()> place;
        std::vector<std::string> kept;  // besides the two sleeping groups
        std::size_t recorded = 0;       // failed dispatches the chat's store gains
        bool signalled = false;
        bool needsRoot = false;  // only root can give a file to another account
    };
    const std::vector<Case> cases = {
        // A run file of the program's own folder is a run left going: recorded, whatever process
        // it names.
        {"the run itself", writeRun(proven), {}, 1, true},
        {"pid 1 with init's start ticks", writeRun(naming(1, ticksOf(1))), {}, 1},
        {"pid 0", writeRun(naming(0, ticksOf(run->pid()))), {}, 1},
        {"a negative pid", writeRun(naming(-run->pid(), ticksOf(run->pid()))), {}, 1},
        {"2^32 + a run's pid",
         writeRun(naming((std::int64_t{1} << 32) + run->pid(), ticksOf(run->pid()))),
         {},
         1},
        {"this program's own group", writeRun(naming(::getpgrp(), ticksOf(::getpgrp()))), {}, 1},
        {"an unrelated leader with its true ticks",
         writeRun(naming(stranger->pid(), ticksOf(stranger->pid()))),
         {},
         1},
        {"another account's file",
         [&] {
             CloudRunFiles::write(proven, base, chat.fm());
             ASSERT_EQ(::chown(runFile.c_str(), 65534, 65534), 0);
         },
         {runFile},
         0,
         false,
         true},
        {"a linked file",
         [&] {
             put(own + "/run.json", CloudRunFiles::encode(proven));
             fs::create_directories(runs);
             fs::create_symlink(own + "/run.json", runFile);
         },
         {runFile, own + "/run.json"}},
        {".runs a link to a folder of the user's own files",
         [&] {
             put(own + "/chat-1.json", CloudRunFiles::encode(proven));
             put(own + "/notes.json", "{\"notes\": []}");
             put(own + "/damaged.json", "{\"pid\":");
             put(own + "/album.json/p1.jpg", "jpeg");
             fs::create_symlink(own, runs);
         },
         {own + "/chat-1.json", own + "/notes.json", own + "/damaged.json",
          own + "/album.json/p1.jpg"}},
        {"a file that is not JSON", [&] { put(runFile, "not json"); }, {runFile}},
        {"a folder named like a run file",
         [&] { put(runFile + "/inside", "x"); },
         {runFile + "/inside"}},
        {"a run under another chat's name",
         [&] { put(runs + "/chat-2.json", CloudRunFiles::encode(proven)); },
         {runs + "/chat-2.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        CloseoutStore::save(CloseoutStoreState::fresh("chat-1"), base, chat.fm());
        fs::remove_all(runs);
        fs::remove_all(own);
        c.place();
        std::vector<std::pair<pid_t, int>> sent;
        // Launched at 400, so past a time limit of 50 s at 500.
        EXPECT_EQ(CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), 500.0, 50s, 50ms,
                                               [&](pid_t target, int signal) {
                                                   sent.emplace_back(target, signal);
                                                   return 0;
                                               })
                      .recorded.size(),
                  c.recorded);
        const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
        ASSERT_TRUE(store);
        EXPECT_EQ(store->dispatchRecords.size(), c.recorded);
        if (c.signalled) {
            EXPECT_EQ(sent, (std::vector<std::pair<pid_t, int>>{{-run->pid(), SIGTERM},
                                                                {-run->pid(), SIGKILL}}));
            EXPECT_FALSE(fs::exists(runFile)) << "the run's own file stays";
        } else {
            EXPECT_TRUE(sent.empty()) << "signalled " << sent.front().first;
        }
        for (const std::string& path : c.kept) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path << " was removed";
        }
        EXPECT_TRUE(process::startTicks(run->pid()));
        EXPECT_TRUE(process::startTicks(stranger->pid()));
    }
}

// A program killed while writing a run file leaves what its writer had under way: the staged
// file, or the atomic writer's temporary of that or of the run file. The next start removes
// those once too old to be a live writer's, and nothing else: no other name, no link (nor what
// it leads to), no folder, no other account's file.
TEST_F(CloudRunEndTest, TheStartRemovesWhatKilledRunFileWritersLeftAndNothingElse) {
    namespace fs = std::filesystem;
    const std::string runs = base + "/.runs";
    const std::string elsewhere = chat.repo().outside() + "/own/notes.json";
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    enum class Kind { file, freshFile, link, folder, otherAccount };
    const struct {
        const char* name;
        Kind kind;
        bool removed;
    } cases[] = {
        {".chat-1.json.4242.staged", Kind::file, true},
        {"..chat-1.json.4242.staged.Ab12Cd", Kind::file, true},
        {".chat-1.json.Ab12Cd", Kind::file, true},
        {".chat-1.json.4242.staged", Kind::freshFile, false},  // a live writer's
        {".chat-1.json.Ab12Cd", Kind::freshFile, false},
        {".notes.json.4242.staged", Kind::file, true},  // a staged run file of chat "notes"
        {".notes.txt.Ab12Cd", Kind::file, false},
        {".chat-1.json.42x.staged", Kind::file, false},
        {".chat-1.json.4242.kept", Kind::file, false},
        {".chat-1.json.4242.staged", Kind::link, false},
        {".chat-1.json.Ab12Cd", Kind::folder, false},
        {".chat-1.json.4242.staged", Kind::otherAccount, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == Kind::otherAccount && ::geteuid() != 0) continue;
        fs::remove_all(runs);
        fs::remove_all(fs::path(elsewhere).parent_path());
        fs::create_directories(runs);
        const std::string left = runs + "/" + c.name;
        switch (c.kind) {
            case Kind::file:
            case Kind::freshFile:
            case Kind::otherAccount:
                std::ofstream(left) << "{}";
                break;
            case Kind::link:
                fs::create_directories(fs::path(elsewhere).parent_path());
                std::ofstream(elsewhere) << "{}";
                fs::create_symlink(elsewhere, left);
                break;
            case Kind::folder:
                fs::create_directories(left + "/inside");
                break;
        }
        if (c.kind != Kind::freshFile) fs::last_write_time(left, old);
        if (c.kind == Kind::otherAccount) ASSERT_EQ(::chown(left.c_str(), 65534, 65534), 0);

        CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), 500.0);
        EXPECT_NE(fs::exists(fs::symlink_status(left)), c.removed);
        if (c.kind == Kind::link) EXPECT_TRUE(fs::exists(elsewhere));
        if (c.kind == Kind::folder) EXPECT_TRUE(fs::exists(left + "/inside"));
    }
}

// A program died during a finish and left its run going, and another program on the same data
// folder, started before that, finishes the same chat: the new run writes nothing over the left
// run's file, and once that run is ended and recorded the chat is finished as asked.
TEST_F(CloudRunEndTest, AFinishAfterAProgramDiedDuringOneEndsAndRecordsThatRunFirst) {
    const std::string mark = CloudRunFiles::newMark();
    const auto left = sleepingGroup(CloudRunFiles::markEntry(mark));
    testing::BackgroundProcess program("/bin/true", {}, {}, "/dev/null", "/dev/null");
    ASSERT_TRUE(program.waitFor(10s));  // the program that launched the run is gone
    CloudRunFile run{"chat-1",
                     left->pid(),
                     static_cast<std::int64_t>(*process::startTicks(left->pid())),
                     testing::cloudRun("x", 400.0),
                     program.pid(),
                     1,
                     mark};
    CloudRunFiles::write(run, base, chat.fm());
    const std::string runFilePath = *CloudRunFiles::path(base, "chat-1");
    const std::optional<std::string> noted = readWholeFile(runFilePath);
    claude.behave({"", "boom", 1, std::nullopt, "", 0, false});

    ASSERT_TRUE(finish());
    EXPECT_EQ(readWholeFile(runFilePath), noted) << "the left run's file was written over";
    EXPECT_TRUE(process::startTicks(left->pid()));
    auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
    ASSERT_EQ(store->dispatchRecords.size(), 1u);
    EXPECT_EQ(store->dispatchRecords[0].rawStderr,
              "could not note the run: an earlier run of this chat is not recorded yet");

    CloudRunSweep::endLeftRunOf(base, "chat-1", projectsRoot, chat.fm(), 500.0, 5s);
    EXPECT_FALSE(process::startTicks(left->pid())) << "the left run is still going";
    ASSERT_TRUE(finish());
    store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
    ASSERT_EQ(store->dispatchRecords.size(), 3u);
    EXPECT_EQ(store->dispatchRecords[1].rawStderr, std::string(kQuitDuringFinish));
    EXPECT_EQ(store->dispatchRecords[2].rawStderr, "boom");
    EXPECT_FALSE(std::filesystem::exists(runFilePath));
}

// What the tool billed for a run whose transcript holds one haiku request of 2,372 input and 500
// output tokens, as its envelope's "total_cost_usd" says it.
constexpr double kBilledUsd = 0.004872;

std::string billedTranscript() {
    return R"({"type":"assistant","requestId":"req_1","timestamp":"2026-03-01T10:00:01Z","message":{"model":"claude-haiku-4-5","usage":{"input_tokens":2372,"output_tokens":500}}})"
           "\n";
}

// The envelope of a run that completed with a handoff that passes its checks.
std::string billedEnvelope() {
    nlohmann::json envelope = nlohmann::json::parse(
        testing::envelope("5e55-beef", testing::modelOutput(testing::passingHandoff())));
    envelope["total_cost_usd"] = kBilledUsd;
    return envelope.dump();
}

class LeftRunTest : public CloudRunEndTest {
  protected:
    LeftRunTest() { projectsRoot = claude.home() + "/.claude/projects"; }

    std::int64_t transcriptSize() const {
        return static_cast<std::int64_t>(std::filesystem::file_size(chat.transcriptPath()));
    }
    std::string resultPath() const { return base + "/.runs/chat-1.stdout"; }

    void expectFailedAsBefore() const {
        const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
        ASSERT_TRUE(store);
        ASSERT_EQ(store->dispatchRecords.size(), 1u);
        const CloudDispatchRecord& record = store->dispatchRecords[0];
        EXPECT_TRUE(record.dispatchFailed);
        EXPECT_EQ(record.rawStderr, std::string(kQuitDuringFinish));
        EXPECT_FALSE(record.sessionId);
        EXPECT_FALSE(store->costRecords && !store->costRecords->empty());
        EXPECT_FALSE(store->cloudHandoff);
    }

    // Recorded as the finish it was: its handoff kept for the whole chat as launched, so that
    // no second finish is offered, and priced at what the tool billed.
    void expectFinished() const {
        const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
        ASSERT_TRUE(store);
        ASSERT_EQ(store->dispatchRecords.size(), 1u);
        const CloudDispatchRecord& record = store->dispatchRecords[0];
        EXPECT_FALSE(record.dispatchFailed);
        EXPECT_EQ(record.sessionId, "5e55-beef");
        EXPECT_EQ(record.checksPassed, true);
        EXPECT_EQ(record.requestedModel, "claude-haiku-4-5");
        EXPECT_EQ(record.counterfactualResumeUsd, 3.0);
        ASSERT_TRUE(store->costRecords);
        ASSERT_EQ(store->costRecords->size(), 1u);
        EXPECT_EQ((*store->costRecords)[0].session_id, "5e55-beef");
        EXPECT_DOUBLE_EQ((*store->costRecords)[0].usd.value_or(0), kBilledUsd);
        ASSERT_TRUE(store->cloudHandoff);
        EXPECT_EQ(store->cloudHandoff->sourceTailOffset, transcriptSize());
        EXPECT_TRUE(store->cloudHandoffIsCurrent(transcriptSize())) << "a second finish is offered";
    }
};

// The program dies during a finish and its claude run goes on: the next start records the run
// as what it came to. One that completed meanwhile is the finish it was, graded, priced and its
// handoff kept; one that ended without its envelope failed as a run its program's end cut
// short. One still running then is watched, never ended, and recorded the same way once it
// ends.
TEST_F(LeftRunTest, ARunThatOutlivedItsProgramIsRecordedAsWhatItCameTo) {
    const struct {
        const char* name;
        bool runsToItsEnd;  // before the next start; else while that start watches it
        std::string stdoutText;
        int status;
        bool finished;
    } cases[] = {
        {"completed and paid", true, billedEnvelope(), 0, true},
        {"ended without its envelope", true, "", 1, false},
        {"cut off mid-envelope", true, billedEnvelope().substr(0, 40), 0, false},
        {"still running at the next start, then completed", false, billedEnvelope(), 0, true},
        {"still running at the next start, then ended without its envelope", false, "", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutStore::save(CloseoutStoreState::fresh("chat-1"), base, chat.fm());
        std::filesystem::remove_all(claude.home());
        claude.behave({c.stdoutText, "", c.status, "5e55-beef", billedTranscript(), 0, false,
                       false, /*waitForRelease=*/true});
        const pid_t program = programFinishing();
        ASSERT_GE(program, 0);
        const pid_t claudePid = runningClaude();
        ASSERT_TRUE(testing::waitUntil([&] { return claude.waiting(); }, 30s));
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        if (c.runsToItsEnd) {
            claude.release();
            ASSERT_TRUE(testing::waitUntil([&] { return !process::startTicks(claudePid); }, 30s));
        }

        CloudRunSweep::Swept swept =
            CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), 500.0);
        if (!c.runsToItsEnd) {
            EXPECT_TRUE(swept.recorded.empty());
            ASSERT_EQ(swept.going.size(), 1u);
            EXPECT_TRUE(process::startTicks(claudePid)) << "the left run was ended";
            std::atomic<bool> stop{false};
            std::optional<LeftRunRecord::Recorded> watched;
            std::thread watcher([&] {
                watched =
                    LeftRunWatch::watch(swept.going[0], base, projectsRoot, chat.fm(), stop, quit);
            });
            claude.release();
            watcher.join();
            ASSERT_TRUE(watched);
            swept.recorded.push_back(std::move(*watched));
        }
        ASSERT_EQ(swept.recorded.size(), 1u);
        EXPECT_EQ(swept.recorded[0].chatSessionId, "chat-1");
        EXPECT_TRUE(swept.recorded[0].outcome.recordsPersisted);
        EXPECT_FALSE(process::startTicks(claudePid)) << "claude is still running";
        if (c.finished) {
            expectFinished();
        } else {
            expectFailedAsBefore();
        }
        EXPECT_FALSE(std::filesystem::exists(*CloudRunFiles::path(base, "chat-1")));
        EXPECT_FALSE(std::filesystem::exists(resultPath()));
        // Recorded once: a second start finds nothing left.
        swept = CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), 600.0);
        EXPECT_TRUE(swept.recorded.empty());
        EXPECT_TRUE(swept.going.empty());
    }
}

// The result file is outside input: only a whole envelope in a regular file of this user's, in
// the run folder, of a run whose child started, is read as the run's; anything else there (a
// link, a FIFO, a folder, a file too large, another account's, bytes that are not UTF-8) makes
// the run one that did not complete. Nothing is signalled, and what a link leads to stays.
TEST_F(LeftRunTest, OnlyAWholeResultOfTheRunsOwnIsTrusted) {
    namespace fs = std::filesystem;
    testing::BackgroundProcess ended("/bin/true", {}, {}, "/dev/null", "/dev/null");
    ASSERT_TRUE(ended.waitFor(10s));
    const std::string projects = projectsRoot + "/" +
                                 TranscriptLocator::projectSlug(chat.repo().root());
    fs::create_directories(projects);
    std::ofstream(projects + "/5e55-beef.jsonl") << billedTranscript();
    CloudRunFile run{"chat-1",
                     ended.pid(),
                     1,
                     testing::cloudRun("x", 400.0),
                     std::nullopt,
                     std::nullopt,
                     CloudRunFiles::newMark(),
                     chat.transcriptPath(),
                     transcriptSize()};
    run.record.sessionId.reset();
    run.record.requestedModel = "claude-haiku-4-5";
    run.record.cwd = chat.repo().root();
    run.record.counterfactualResumeUsd = 3.0;
    CloudRunFile neverStarted = run;
    neverStarted.pid.reset();
    neverStarted.startTicks.reset();
    const std::string elsewhere = chat.repo().outside() + "/own/envelope.json";
    const auto put = [&](const std::string& bytes) {
        return [&, bytes] { std::ofstream(resultPath()) << bytes; };
    };
    const struct {
        const char* name;
        CloudRunFile file;
        std::function<void()> place;
        bool finished = false;
        bool needsRoot = false;
    } cases[] = {
        {"a whole envelope", run, put(billedEnvelope()), true},
        {"no result", run, [] {}},
        {"a damaged envelope", run, put("{\"is_error\": false, \"session_id\": ")},
        {"not UTF-8", run, put(billedEnvelope() + "\xff")},
        {"a whole envelope of a run whose child never started", neverStarted,
         put(billedEnvelope())},
        {"a link to a whole envelope", run,
         [&] {
             fs::create_directories(fs::path(elsewhere).parent_path());
             std::ofstream(elsewhere) << billedEnvelope();
             fs::create_symlink(elsewhere, resultPath());
         }},
        {"a FIFO", run, [&] { ASSERT_EQ(::mkfifo(resultPath().c_str(), 0600), 0); }},
        {"a folder", run, [&] { fs::create_directories(resultPath() + "/inside"); }},
        {"larger than the output cap", run,
         [&] {
             put(billedEnvelope())();
             fs::resize_file(resultPath(), (std::uintmax_t{16} << 20) + 1);
         }},
        {"another account's", run,
         [&] {
             put(billedEnvelope())();
             ASSERT_EQ(::chown(resultPath().c_str(), 65534, 65534), 0);
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        CloseoutStore::save(CloseoutStoreState::fresh("chat-1"), base, chat.fm());
        fs::remove_all(base + "/.runs");
        fs::remove_all(fs::path(elsewhere).parent_path());
        CloudRunFiles::write(c.file, base, chat.fm());
        c.place();
        std::vector<pid_t> sent;
        EXPECT_EQ(CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), 500.0, 50s, 50ms,
                                               [&](pid_t target, int) {
                                                   sent.push_back(target);
                                                   return 0;
                                               })
                      .recorded.size(),
                  1u);
        EXPECT_TRUE(sent.empty());
        if (c.finished) {
            expectFinished();
        } else {
            expectFailedAsBefore();
        }
        EXPECT_FALSE(fs::exists(*CloudRunFiles::path(base, "chat-1")));
        if (fs::exists(fs::path(elsewhere).parent_path())) {
            EXPECT_EQ(readWholeFile(elsewhere), billedEnvelope()) << "the link's target changed";
        }
    }
}

}  // namespace
}  // namespace tolvin

namespace tolvin {
namespace {

// Whatever holds the name of a chat's result file when a finish starts, no file of a run among
// it, is no reason to refuse the finish: a link, a FIFO and an empty folder go (never what a
// link leads to), a folder holding something is set aside beside it with what it holds.
TEST_F(LeftRunTest, NothingAtTheResultsNameStopsAFinish) {
    namespace fs = std::filesystem;
    const std::string runs = base + "/.runs";
    const std::string elsewhere = chat.repo().outside() + "/own/notes.txt";
    const struct {
        const char* name;
        std::function<void()> place;
        bool setAside = false;
    } cases[] = {
        {"a folder holding a file", [&] { fs::create_directories(resultPath() + "/inside"); },
         true},
        {"an empty folder", [&] { fs::create_directories(resultPath()); }},
        {"a link to a file of the user's",
         [&] {
             fs::create_directories(fs::path(elsewhere).parent_path());
             std::ofstream(elsewhere) << "mine";
             fs::create_symlink(elsewhere, resultPath());
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(resultPath().c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutStore::save(CloseoutStoreState::fresh("chat-1"), base, chat.fm());
        fs::remove_all(runs);
        fs::remove_all(fs::path(elsewhere).parent_path());
        fs::remove_all(claude.home());
        fs::create_directories(runs);
        c.place();
        claude.behave({billedEnvelope(), "", 0, "5e55-beef", billedTranscript()});

        const auto outcome = finish();
        ASSERT_TRUE(outcome);
        expectFinished();
        EXPECT_FALSE(fs::exists(fs::symlink_status(resultPath())));
        std::vector<std::string> aside;
        for (const auto& entry : fs::directory_iterator(runs)) {
            if (entry.path().filename().string().ends_with(".aside")) {
                aside.push_back(entry.path().string());
            }
        }
        if (c.setAside) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(fs::exists(aside[0] + "/inside")) << "what the folder held is gone";
        } else {
            EXPECT_TRUE(aside.empty());
        }
        if (fs::exists(fs::path(elsewhere).parent_path())) {
            EXPECT_EQ(readWholeFile(elsewhere), "mine") << "the link's target changed";
        }
    }
}

// A result file is the run's own only as the very file made for it: an envelope another run
// left under its name, or one naming a run of the tool the chat's store records already, is
// never recorded or priced as this run, so no session is recorded twice.
TEST_F(LeftRunTest, AnEnvelopeAnotherRunLeftIsNeverTakenForTheRuns) {
    namespace fs = std::filesystem;
    testing::BackgroundProcess ended("/bin/true", {}, {}, "/dev/null", "/dev/null");
    ASSERT_TRUE(ended.waitFor(10s));
    const std::string projects =
        projectsRoot + "/" + TranscriptLocator::projectSlug(chat.repo().root());
    fs::create_directories(projects);
    std::ofstream(projects + "/5e55-beef.jsonl") << billedTranscript();
    CloudRunFile run{"chat-1",
                     ended.pid(),
                     1,
                     testing::cloudRun("x", 400.0),
                     std::nullopt,
                     std::nullopt,
                     CloudRunFiles::newMark(),
                     chat.transcriptPath(),
                     transcriptSize()};
    run.record.sessionId.reset();
    run.record.requestedModel = "claude-haiku-4-5";
    run.record.cwd = chat.repo().root();
    // The earlier run, recorded and priced as a finish records it.
    CloudDispatchRecord earlier = run.record;
    earlier.timestamp = 300.0;
    earlier.sessionId = "5e55-beef";
    earlier.dispatchFailed = false;
    const struct {
        const char* name;
        bool earlierRecorded;    // the store holds the earlier run, priced
        bool fileMadeForTheRun;  // the run file names the file made for this run
    } cases[] = {
        {"another file in place of the one made for the run", false, true},
        {"an envelope of a run the store records", true, false},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutStoreState state = CloseoutStoreState::fresh("chat-1");
        if (c.earlierRecorded) {
            state.appendDispatchRecords({earlier});
            state.appendCostRecords(
                CloseoutValve::price({earlier}, projectsRoot, chat.fm()).costRecords);
            ASSERT_EQ(state.costRecords->size(), 1u);
        }
        CloseoutStore::save(state, base, chat.fm());
        fs::remove_all(base + "/.runs");
        CloudRunFile noted = run;
        CloudRunFiles::write(noted, base, chat.fm());
        std::ofstream(resultPath()) << "";
        if (c.fileMadeForTheRun) {
            struct stat info {};
            ASSERT_EQ(::stat(resultPath().c_str(), &info), 0);
            noted.resultInode = static_cast<std::int64_t>(info.st_ino);
            CloudRunFiles::write(noted, base, chat.fm());
            // The earlier run's envelope, put in its place.
            std::ofstream(resultPath() + ".earlier") << billedEnvelope();
            fs::rename(resultPath() + ".earlier", resultPath());
        } else {
            std::ofstream(resultPath()) << billedEnvelope();
        }

        const auto swept = CloudRunSweep::sweepLeftRuns(base, projectsRoot, chat.fm(), 500.0);
        ASSERT_EQ(swept.recorded.size(), 1u);
        const auto store = CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
        ASSERT_TRUE(store);
        const std::size_t before = c.earlierRecorded ? 1 : 0;
        ASSERT_EQ(store->dispatchRecords.size(), before + 1);
        EXPECT_TRUE(store->dispatchRecords.back().dispatchFailed);
        EXPECT_EQ(store->dispatchRecords.back().rawStderr, std::string(kQuitDuringFinish));
        EXPECT_EQ(store->costRecords.value_or(std::vector<CostRecord>{}).size(), before)
            << "a session is priced twice";
        EXPECT_FALSE(store->cloudHandoff);
    }
}

}  // namespace
}  // namespace tolvin
