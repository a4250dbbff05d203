// The program as a user starts it: one instance per user, a second launch that raises the
// first one's desk (or runs in its place when the first is quitting), and the termination
// signals.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QLibraryInfo>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/markers.h"
#include "base/files/whole_file.h"
#include "base/places/app_paths.h"
#include "base/places/engine_lock.h"
#include "base/processes/process_identity.h"
#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/cloud_run_file.h"
#include "closeout/store/cloud_run_folder.h"
#include "daemon/engine/persisted_state_io.h"
#include "desktop/gui/window_manager_session.h"
#include "desktop/program/app_program_fixture.h"
#include "desktop/program/single_instance.h"
#include "desktop/program/termination_signals.h"
#include "support/background_process.h"
#include "support/fake_claude.h"
#include "support/own_display.h"
#include "support/scoped_env.h"
#include "support/transcript_lines.h"

namespace tolvin::shellapp::testing {
namespace {

using Launch = SingleInstance::Launch;
using ::tolvin::testing::thisEnvironment;

// Asks on another thread, as another process would, while this one's event loop answers.
bool askFromElsewhere(const std::string& runtime) {
    auto answer = std::async(std::launch::async, [runtime] {
        return SingleInstance(runtime).askRunningInstanceToRaise(2000ms);
    });
    waitFor([&] { return answer.wait_for(0s) == std::future_status::ready; }, 5000);
    return answer.get();
}

TEST_F(AppProgramTest, OneInstanceAnswersRaiseRequestsAndARefusalIsNoAnswer) {
    const std::string runtime = *AppPaths::runtimeFolder();
    // A socket file left by an instance that ended does not stop the next one.
    dir_.write("run/tolvin/tolvin.instance", "");
    auto first = std::make_unique<SingleInstance>(runtime);
    int raises = 0;
    bool quitting = false;
    first->setRaiseHandler([&] {
        ++raises;
        return !quitting;
    });
    ASSERT_TRUE(first->claim());

    SingleInstance second(runtime);
    EXPECT_FALSE(second.claim()) << "one instance per user";
    EXPECT_TRUE(askFromElsewhere(runtime));
    EXPECT_EQ(raises, 1);

    // A first one that is quitting refuses: written is not taken.
    quitting = true;
    EXPECT_FALSE(askFromElsewhere(runtime));
    first.reset();
    EXPECT_TRUE(second.claim()) << "the lock went with the first one";
}

TEST_F(AppProgramTest, TheSignalHandlerLeavesErrnoAsItFoundIt) {
    int wakes = 0;
    {
        const TerminationSignals handlers([&] { ++wakes; });
        // A full wake pipe makes the handler's write fail with EAGAIN.
        for (int i = 0; i < 70000; ++i) std::raise(SIGHUP);
        errno = 0;
        std::raise(SIGHUP);
        EXPECT_EQ(errno, 0);
        QApplication::processEvents();
        EXPECT_GE(wakes, 1);
    }
    // Gone with the object: another one can be made and works.
    const TerminationSignals again([&] { wakes = -1; });
    std::raise(SIGTERM);
    waitFor([&] { return wakes == -1; }, 2000);
    EXPECT_EQ(wakes, -1);
}

bool exitedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class ProgramTest : public AppProgramTest {
  protected:
    std::unique_ptr<::tolvin::testing::BackgroundProcess> start(const std::string& name) {
        return std::make_unique<::tolvin::testing::BackgroundProcess>(
            TOLVIN_PROGRAM, std::vector<std::string>{}, thisEnvironment(),
            dir_.str() + "/" + name + ".out", dir_.str() + "/" + name + ".err");
    }
    std::string socket() const { return *AppPaths::runtimeFolder() + "/tolvin.instance"; }
    std::string feed() const { return *AppPaths::runtimeFolder() + "/tolvin-feed.json"; }
};

TEST_F(ProgramTest, ASecondLaunchRaisesTheFirstOnesDeskAndATerminationSignalQuits) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    auto first = start("1");
    ASSERT_TRUE(waitLongFor([&] { return fs::exists(socket()) && fs::exists(feed()); }));
    EXPECT_FALSE(Paths::deskOpenMarkerSaysOpen(RealFileSystem::shared()));

    auto second = start("2");
    EXPECT_TRUE(exitedWithZero(second->waitFor(10s))) << "the second launch ends at once";
    EXPECT_TRUE(waitLongFor([&] {
        return Paths::deskOpenMarkerSaysOpen(RealFileSystem::shared());
    })) << "the first one opened its desk";

    first->signal(SIGTERM);
    EXPECT_TRUE(exitedWithZero(first->waitFor(20s)));
    EXPECT_TRUE(Paths::deskOpenMarkerSaysOpen(RealFileSystem::shared()));
    EXPECT_FALSE(fs::exists(Paths::deliberateQuitMarkerPath())) << "no quit command was used";
    const auto scratch = PersistedStateIO::scratchDirectory();
    ASSERT_TRUE(scratch.has_value());
    EXPECT_FALSE(fs::is_empty(*scratch)) << "the engine saved its state on the way out";
}

TEST_F(ProgramTest, ALaunchDuringTheFirstOnesQuitRunsInItsPlace) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    auto first = start("1");
    ASSERT_TRUE(waitLongFor([&] { return fs::exists(socket()) && fs::exists(feed()); }));
    first->signal(SIGTERM);
    settle(300);  // the first one is now in its quit wait
    auto second = start("2");

    EXPECT_TRUE(exitedWithZero(first->waitFor(20s)));
    EXPECT_FALSE(second->waitFor(4s).has_value()) << "the second launch did not end with it";
    EXPECT_TRUE(waitLongFor([&] {
        return !EngineLock::tryAcquire(*AppPaths::runtimeFolder()).has_value();
    })) << "the second one runs the engine now";
    second->signal(SIGTERM);
    EXPECT_TRUE(exitedWithZero(second->waitFor(20s)));
}

// What the tool billed for a run whose transcript holds one haiku request of 2,372 input and 500
// output tokens, as its envelope's "total_cost_usd" says it.
constexpr double kBilledUsd = 0.004872;

std::string billedRunTranscript() {
    return R"({"type":"assistant","requestId":"req_1","timestamp":"2026-03-01T10:00:01Z",)"
           R"("message":{"model":"claude-haiku-4-5","usage":{"input_tokens":2372,)"
           R"("output_tokens":500}}})"
           "\n";
}

// A killed program left its finish's claude run going, and the program is started again while
// that run still goes: the start watches the run to its end, never ends it. The run completes
// and is recorded once as the finish it was, priced at what the tool billed and its handoff
// kept, so that no second finish is offered; the finish the restarted program asks for at once,
// as a click on the desk would, starts no second run meanwhile.
TEST_F(ProgramTest, AFinishStillRunningAtAStartIsWatchedToItsEndAndKept) {
    namespace t = ::tolvin::testing;
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    const std::string chat = "cccccccc-1111-2222-3333-444444444444";
    // The chat the finish closes, and the repository and home files its handoff cites.
    const std::string repo = dir_.str() + "/repo";
    for (const char* file :
         {"src/parser/tokenize.ts", "tests/tokenize.test.ts", "docs/parser.md"}) {
        dir_.write(std::string("repo/") + file, "x\n");
    }
    dir_.write("notes/parser-plan.md", "plan\n");
    std::string transcript = t::readParserChatFixture("transcript.jsonl");
    transcript.replace(transcript.find("\"/work/repo\""), 12, "\"" + repo + "\"");
    dir_.write("projects/-repo/" + chat + ".jsonl", transcript);
    const std::string base = CloseoutStore::defaultBaseDirectory();
    CloseoutStore::save(CloseoutStoreState::fresh(chat), base, RealFileSystem::shared());
    t::FakeClaude claude;
    nlohmann::json envelope =
        nlohmann::json::parse(t::envelope("5e55-beef", t::modelOutput(t::passingHandoff())));
    envelope["total_cost_usd"] = kBilledUsd;
    claude.behave({envelope.dump(), "", 0, "5e55-beef", billedRunTranscript(), 0, false, false,
                   /*waitForRelease=*/true});
    std::vector<std::string> environment;
    for (const std::string& entry : thisEnvironment()) {
        if (!entry.starts_with("PATH=")) environment.push_back(entry);
    }
    environment.push_back("PATH=" + fs::path(claude.executable()).parent_path().string() +
                          ":/usr/bin:/bin");
    // The tool leaves its run's transcript under the projects root the program prices from.
    environment.push_back("CLAUDE_CONFIG_DIR=" + dir_.str());
    environment.push_back("TOLVIN_TEST_FINISH_CHAT=" + chat);
    const auto startFinishing = [&](const std::string& name) {
        return std::make_unique<t::BackgroundProcess>(
            TOLVIN_FINISHING_PROGRAM, std::vector<std::string>{}, environment,
            dir_.str() + "/" + name + ".out", dir_.str() + "/" + name + ".err");
    };

    auto first = startFinishing("first");
    pid_t claudePid = -1;
    std::uint64_t claudeTicks = 0;
    ASSERT_TRUE(waitLongFor([&] {
        const auto found = CloudRunFolder::find(base, chat);
        if (!found || !found->run.pid || !found->run.startTicks) return false;
        claudePid = static_cast<pid_t>(*found->run.pid);
        claudeTicks = static_cast<std::uint64_t>(*found->run.startTicks);
        return claude.waiting();
    }));
    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitFor(10s).has_value());
    // Whatever happens, the run is not left behind by the test.
    struct LeftRun {
        pid_t pid;
        std::uint64_t ticks;
        ~LeftRun() {
            if (process::isRunning(pid, ticks)) ::kill(pid, SIGKILL);
        }
    } left{claudePid, claudeTicks};

    auto second = startFinishing("second");
    const std::string secondLog = dir_.str() + "/second.err";
    ASSERT_TRUE(waitLongFor([&] {
        return readWholeFile(secondLog).value_or("").find(
                   "tolvin: watching 1 cloud finish(es) left running when Tolvin last ended") !=
               std::string::npos;
    })) << readWholeFile(secondLog).value_or("");
    ASSERT_TRUE(waitLongFor([&] { return fs::exists(feed()); }));
    EXPECT_TRUE(process::isRunning(claudePid, claudeTicks)) << "the left run was ended";
    EXPECT_TRUE(CloudRunFolder::find(base, chat)) << "the left run is no longer noted";
    EXPECT_TRUE(
        CloseoutStore::loadReadOnly(chat, base, RealFileSystem::shared())->dispatchRecords.empty());

    claude.release();
    EXPECT_TRUE(waitLongFor([&] { return !CloudRunFolder::find(base, chat); }))
        << readWholeFile(secondLog).value_or("");
    EXPECT_FALSE(process::isRunning(claudePid, claudeTicks));
    const auto store = CloseoutStore::loadReadOnly(chat, base, RealFileSystem::shared());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->dispatchRecords.size(), 1u);
    EXPECT_FALSE(store->dispatchRecords[0].dispatchFailed);
    EXPECT_EQ(store->dispatchRecords[0].sessionId, "5e55-beef");
    EXPECT_EQ(store->dispatchRecords[0].checksPassed, true);
    ASSERT_TRUE(store->costRecords);
    ASSERT_EQ(store->costRecords->size(), 1u);
    EXPECT_DOUBLE_EQ((*store->costRecords)[0].usd.value_or(0), kBilledUsd);
    ASSERT_TRUE(store->cloudHandoff);
    const auto size = static_cast<std::int64_t>(transcript.size());
    EXPECT_TRUE(store->cloudHandoffIsCurrent(size)) << "a second finish is offered";
    second->signal(SIGTERM);
    EXPECT_TRUE(exitedWithZero(second->waitFor(20s)));
}

// A killed program's finish whose claude run completed by itself before the next start: that
// start records it as the finish it was, priced from the transcript the run left under the
// projects root, from the envelope the run left beside its run file.
TEST_F(ProgramTest, AStartRecordsAsAFinishTheRunAKilledProgramLeftThatCompleted) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    const std::string base = CloseoutStore::defaultBaseDirectory();
    const std::string chat = "aaaaaaaa-1111-2222-3333-444444444444";
    CloseoutStore::save(CloseoutStoreState::fresh(chat), base, RealFileSystem::shared());
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    CloudDispatchRecord atLaunch;
    atLaunch.requestedModel = "claude-haiku-4-5";
    atLaunch.timestamp = 800000000.0;
    atLaunch.cwd = dir_.str();
    CloudRunFiles::write({chat, ended, 1, atLaunch, std::nullopt, std::nullopt,
                          CloudRunFiles::newMark(), std::nullopt, std::nullopt},
                         base, RealFileSystem::shared());
    std::ofstream(base + "/.runs/" + chat + ".stdout")
        << R"({"type":"result","is_error":false,"session_id":"5e55-beef",)"
           R"("total_cost_usd":0.004872,"permission_denials":[],)"
           R"("structured_output":{"handoff":"## STATE\nshort","doc_updates":[]}})";
    dir_.write("projects/elsewhere/5e55-beef.jsonl",
               R"({"type":"assistant","requestId":"req_1","timestamp":"2026-03-01T10:00:01Z",)"
               R"("message":{"model":"claude-haiku-4-5","usage":{"input_tokens":2372,)"
               R"("output_tokens":500}}})"
               "\n");

    auto program = start("next");
    EXPECT_TRUE(waitLongFor([&] { return CloudRunFolder::list(base).empty(); }));
    const auto store = CloseoutStore::loadReadOnly(chat, base, RealFileSystem::shared());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->dispatchRecords.size(), 1u);
    EXPECT_FALSE(store->dispatchRecords[0].dispatchFailed);
    EXPECT_EQ(store->dispatchRecords[0].sessionId, "5e55-beef");
    ASSERT_TRUE(store->costRecords);
    ASSERT_EQ(store->costRecords->size(), 1u);
    EXPECT_DOUBLE_EQ((*store->costRecords)[0].usd.value_or(0), 0.004872);
    program->signal(SIGTERM);
    EXPECT_TRUE(exitedWithZero(program->waitFor(20s)));
}

// A session bus of the test's own, which the test ends as a log-out would.
class OwnSessionBus {
  public:
    explicit OwnSessionBus(const std::string& folder)
        : daemon_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"},
                  thisEnvironment(), folder + "/bus.out", folder + "/bus.err") {
        waitLongFor([&] {
            address_ = readWholeFile(folder + "/bus.out").value_or("");
            return address_.ends_with("\n");
        });
        if (!address_.empty()) address_.pop_back();
    }
    std::string address() const { return address_; }
    void end() {
        daemon_.signal(SIGTERM);
        daemon_.waitFor(10s);
    }

  private:
    ::tolvin::testing::BackgroundProcess daemon_;
    std::string address_;
};

// What ends the session, in the order it goes; or exit() that the program itself calls.
enum class SessionEnd { display, signalThenDisplay, displayThenSignal, busThenDisplay, exitCall };

struct DisplayEndCase {
    const char* name;
    SessionEnd end;
    bool finishRuns;                // a cloud finish of the one chat runs when the session ends
    const char* loggingRules = "";  // QT_LOGGING_RULES, when not empty
    // XDG_CURRENT_DESKTOP, when not empty; the session then has xfwm4 as its window manager.
    // On GTK-based desktops Qt loads its GTK theme, whose toolkit keeps an X connection of its
    // own and puts its own handler of a broken connection in place of Qt's.
    const char* desktop = "";
};

class DisplayEndTest : public ProgramTest, public ::testing::WithParamInterface<DisplayEndCase> {
  protected:
    std::string runtimeFile(const std::string& name) const {
        return *AppPaths::runtimeFolder() + "/" + name;
    }
};

// The end of the display is the end of the session: the program takes the road of a quit, with
// the engine's state saved and every finish's claude group ended and recorded, and ends with
// status 0 whatever else goes with the session, in whichever order.
TEST_P(DisplayEndTest, TheProgramEndsAsAQuitWouldWithTheEngineAndAFinishAtWork) {
    const DisplayEndCase& c = GetParam();
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    const std::string chat = "bbbbbbbb-1111-2222-3333-444444444444";
    const std::string repo = dir_.str() + "/repo";
    fs::create_directories(repo);
    namespace t = ::tolvin::testing;
    dir_.write(
        "projects/-repo/" + chat + ".jsonl",
        t::jsonl({t::userText("finish me", std::string("2026-03-10T10:00:00Z")),
                  t::assistant(t::AssistantLine{.requestId = chat + "_1",
                                                .usage = {.input = 900, .output = 100},
                                                .timestamp = std::string("2026-03-10T10:00:05Z"),
                                                .cwd = repo})}));
    const std::string base = CloseoutStore::defaultBaseDirectory();
    CloseoutStore::save(CloseoutStoreState::fresh(chat), base, RealFileSystem::shared());
    t::FakeClaude claude;
    claude.behave({"", "", 0, std::nullopt, "", 0, /*hang=*/true});

    t::OwnDisplay display(dir_.str());
    std::optional<WindowManagerSession> windowManager;
    if (*c.desktop != '\0') {
        if (!WindowManagerSession::available()) GTEST_SKIP() << "xfwm4 is not installed";
        const QString gtkTheme =
            QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platformthemes/libqgtk3.so";
        if (!QFile::exists(gtkTheme)) GTEST_SKIP() << "Qt's GTK theme is not installed";
        const t::ScopedEnv onTheDisplay("DISPLAY", display.name().c_str());
        windowManager.emplace(WindowManagerSession::Compositor::off, dir_.str());
    }
    std::optional<OwnSessionBus> bus;
    if (c.end == SessionEnd::busThenDisplay) bus.emplace(dir_.str());
    std::vector<std::string> environment;
    for (const std::string& entry : thisEnvironment()) {
        if (entry.starts_with("DISPLAY=") || entry.starts_with("PATH=") ||
            entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
            entry.starts_with("XDG_CURRENT_DESKTOP=")) {
            continue;
        }
        environment.push_back(entry);
    }
    environment.push_back("DISPLAY=" + display.name());
    environment.push_back("PATH=" + fs::path(claude.executable()).parent_path().string() +
                          ":/usr/bin:/bin");
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + (bus ? bus->address() : "disabled:"));
    if (c.finishRuns) environment.push_back("TOLVIN_TEST_FINISH_CHAT=" + chat);
    if (*c.loggingRules != '\0')
        environment.push_back(std::string("QT_LOGGING_RULES=") + c.loggingRules);
    if (*c.desktop != '\0') environment.push_back(std::string("XDG_CURRENT_DESKTOP=") + c.desktop);
    environment.push_back("TOLVIN_TEST_EXIT_WHEN=" + dir_.str() + "/exit-now");
    t::BackgroundProcess program(c.finishRuns ? TOLVIN_FINISHING_PROGRAM : TOLVIN_PROGRAM, {},
                                 environment, dir_.str() + "/program.out",
                                 dir_.str() + "/program.err");

    ASSERT_TRUE(waitLongFor([&] { return fs::exists(runtimeFile("tolvin-feed.json")); }));
    // The claude run the program is to end: ended here when it was not, so that no case leaves
    // one behind; only while that very process runs, never one that took its id since.
    struct LeftRun {
        pid_t pid = -1;
        std::uint64_t ticks = 0;
        ~LeftRun() {
            if (pid > 0 && process::isRunning(pid, ticks)) ::kill(pid, SIGKILL);
        }
    } claudeRun;
    if (c.finishRuns) {
        ASSERT_TRUE(waitLongFor([&] {
            const auto found = CloudRunFolder::find(base, chat);
            if (!found || !found->run.pid || !found->run.startTicks) return false;
            const std::optional<pid_t> pid = process::processIdFrom(*found->run.pid);
            const auto ticks = static_cast<std::uint64_t>(*found->run.startTicks);
            if (!pid || !process::isRunning(*pid, ticks)) return false;
            claudeRun.pid = *pid;
            claudeRun.ticks = ticks;
            return true;
        }));
    }
    // What the engine saves on its way out, and only then.
    const auto scratch = PersistedStateIO::scratchDirectory();
    ASSERT_TRUE(scratch.has_value());
    for (const auto& entry : fs::directory_iterator(*scratch)) fs::remove(entry.path());

    switch (c.end) {
        case SessionEnd::display:
            display.end();
            break;
        case SessionEnd::signalThenDisplay:
            program.signal(SIGTERM);
            display.end();
            break;
        case SessionEnd::displayThenSignal:
            display.end();
            program.signal(SIGTERM);
            break;
        case SessionEnd::busThenDisplay:
            bus->end();
            settle(500);
            display.end();
            break;
        case SessionEnd::exitCall:
            dir_.write("exit-now", "");
            break;
    }
    const std::optional<int> status = program.waitFor(30s);
    const std::string logged = readWholeFile(dir_.str() + "/program.err").value_or("");
    ASSERT_TRUE(status.has_value()) << "still running\n" << logged;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << (WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status))
                                 : "status " + std::to_string(WEXITSTATUS(*status)))
        << "\n"
        << logged;
    EXPECT_FALSE(fs::is_empty(*scratch)) << "the engine did not save its state on its way out\n"
                                         << logged;
    // The display's end alone is met as such, before Qt's own exit().
    if (c.end == SessionEnd::display) {
        EXPECT_NE(logged.find("tolvin: the display has ended; quitting\n"), std::string::npos)
            << logged;
    }
    if (!c.finishRuns) return;
    EXPECT_TRUE(waitLongFor([&] { return !process::isRunning(claudeRun.pid, claudeRun.ticks); }))
        << "the finish's claude run is still going";
    EXPECT_FALSE(CloudRunFolder::find(base, chat)) << "the run was left for the next start";
    const auto store = CloseoutStore::loadReadOnly(chat, base, RealFileSystem::shared());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->dispatchRecords.size(), 1u);
    EXPECT_TRUE(store->dispatchRecords[0].dispatchFailed);
    EXPECT_EQ(store->dispatchRecords[0].rawStderr, std::string(kQuitDuringFinish));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DisplayEndTest,
    ::testing::Values(DisplayEndCase{"theDisplay", SessionEnd::display, false},
                      DisplayEndCase{"theDisplayDuringAFinish", SessionEnd::display, true},
                      DisplayEndCase{"aSignalThenTheDisplay", SessionEnd::signalThenDisplay, true},
                      DisplayEndCase{"theDisplayThenASignal", SessionEnd::displayThenSignal, true},
                      DisplayEndCase{"theBusThenTheDisplay", SessionEnd::busThenDisplay, true},
                      DisplayEndCase{"theDisplayWithWarningsOff", SessionEnd::display, true,
                                     "*.warning=false"},
                      DisplayEndCase{"anExitCallDuringAFinish", SessionEnd::exitCall, true},
                      DisplayEndCase{"theDisplayOnXfce", SessionEnd::display, false, "", "XFCE"},
                      DisplayEndCase{"theDisplayOnXfceDuringAFinish", SessionEnd::display, true,
                                     "", "XFCE"},
                      DisplayEndCase{"theDisplayOnGnome", SessionEnd::display, false, "", "GNOME"},
                      DisplayEndCase{"theDisplayOnGnomeDuringAFinish", SessionEnd::display, true,
                                     "", "GNOME"},
                      DisplayEndCase{"theDisplayOnMate", SessionEnd::display, false, "", "MATE"},
                      DisplayEndCase{"theDisplayOnMateDuringAFinish", SessionEnd::display, true,
                                     "", "MATE"}),
    [](const ::testing::TestParamInfo<DisplayEndCase>& info) { return info.param.name; });

TEST_F(ProgramTest, WithoutAUsableRuntimeFolderEitherRoadEndsAtOnceWithItsReason) {
    // XDG_RUNTIME_DIR names a folder that does not exist: the runtime folder cannot be made.
    const ::tolvin::testing::ScopedEnv missing("XDG_RUNTIME_DIR", dir_.str() + "/missing/run");
    EXPECT_THROW(launch(), std::runtime_error) << "the delegate stops before onboarding";
    delegate_.reset();
    for (const bool onboarded : {false, true}) {
        if (onboarded) Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
        auto program = start(onboarded ? "onboarded" : "first");
        const std::optional<int> status = program->waitFor(10s);
        ASSERT_TRUE(status.has_value()) << "still running (onboarded=" << onboarded << ")";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
        const std::string logged =
            readWholeFile(dir_.str() + (onboarded ? "/onboarded.err" : "/first.err")).value_or("");
        EXPECT_NE(
            logged.find("tolvin: cannot start: cannot use the runtime folder: cannot create " +
                        dir_.str() + "/missing/run/tolvin: No such file or directory\n"),
            std::string::npos)
            << logged;
    }
}

}  // namespace
}  // namespace tolvin::shellapp::testing
