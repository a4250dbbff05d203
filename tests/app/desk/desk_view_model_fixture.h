/*
 * Lets a test take a desk view model step by step through a click, the worker's part and the
 * publication on the main thread. make() hands the view model shared fakes, two hand-run queues
 * and callbacks that read the fixture's fields when called, so a test can change the clock, the
 * cash state or an answer after the desk was built. The usual order is to write transcripts and
 * stores, call the desk, run the queues and then look at the desk or at what the fakes recorded.
 */
#pragma once

// A desk view model over a temporary tree (projects, closeout stores, defaults, the hidden and
// names files), with fake seams that record what they were asked and manual executors that
// run posted work only when a test says so.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/desk/desk_store_fixture.h"
#include "app/desk/desk_view_model.h"
#include "base/time/iso8601.h"

namespace tolvin::desk::testing {

// Work posted here runs on the thread that calls runPending or runOne, so the order of steps is
// fixed by the test and nothing runs at the same time.
class ManualExecutor {
  public:
    // The returned function holds the queue by shared pointer, so a copy kept by the view model or
    // by a queued task still has a valid queue whatever is destroyed first.
    DeskExecutor executor() {
        return [queue = queue_](DeskTask task) { queue->push_back(std::move(task)); };
    }
    std::size_t pending() const { return queue_->size(); }
    // Runs what is queued now, in order; what those tasks post waits for the next call.
    void runPending() {
        std::deque<DeskTask> now;
        // Taking the queue out first lets a task post more work while the loop runs. Appending to
        // the deque being iterated would invalidate its iterators.
        now.swap(*queue_);
        for (auto& task : now) task();
    }
    void runOne() {
        // A failed ASSERT returns from this function, so front() is not reached on an empty queue.
        ASSERT_FALSE(queue_->empty());
        DeskTask task = std::move(queue_->front());
        // Removed before it runs, so the task may post to the queue, and pending() no longer
        // counts it while it runs.
        queue_->pop_front();
        task();
    }

  private:
    std::shared_ptr<std::deque<DeskTask>> queue_ = std::make_shared<std::deque<DeskTask>>();
};

struct FakePasteboard final : DeskPasteboardWriting {
    std::vector<std::string> written;
    void setString(const std::string& text) override { written.push_back(text); }
};

struct FakeTerminal final : TerminalLaunching {
    struct Call {
        FreshChatCommand command;
        std::string cwd;
    };
    std::vector<Call> calls;
    TerminalLaunchOutcome answer = TerminalLaunchOutcome::started;
    TerminalLaunchOutcome launch(const FreshChatCommand& command, const std::string& cwd) override {
        calls.push_back({command, cwd});
        return answer;
    }
};

struct FakeFileReveal final : DeskFileRevealing {
    std::vector<std::string> revealed;
    std::vector<std::string> opened;
    // When set, failed is called straight away, inside the call. Any wait for the main thread that
    // a test sees comes from the view model.
    bool fails = false;
    void revealInFileManager(const std::string& path, Failed failed) override {
        revealed.push_back(path);
        if (fails) failed();
    }
    void openFolder(const std::string& path, Failed failed) override {
        opened.push_back(path);
        if (fails) failed();
    }
};

struct FakePrimer final : DeskPrimerTriggering {
    std::vector<std::string> calls;
    bool throws = false;
    CloseoutPrimer::Outcome answer = CloseoutPrimer::Outcome::advanced(
        DaemonPromptState::ready(), CloseoutMapOutcome::mapped(1, 1));
    CloseoutPrimer::Outcome prepareNow(const std::string& sessionId,
                                       const std::string& transcriptPath) override {
        // Recorded before the throw, so a prepare that fails still counts as having been asked.
        calls.push_back(sessionId + " " + transcriptPath);
        if (throws) throw std::runtime_error("no runner");
        return answer;
    }
};

struct FakeValve final : DeskValveTriggering {
    struct Call {
        std::string sessionId;
        std::string transcriptPath;
        std::string repoRoot;
        std::optional<CloseoutZember::CloudPin> pin;
        std::optional<double> counterfactual;
    };
    std::vector<Call> calls;
    // Empty unless a test sets it, which means the valve reports no outcome.
    std::optional<CloseoutValve::Outcome> answer;
    bool throws = false;
    std::optional<CloseoutValve::Outcome> trigger(const std::string& sessionId,
                                                  const std::string& transcriptPath,
                                                  const std::string& repoRoot,
                                                  std::optional<CloseoutZember::CloudPin> pin,
                                                  std::optional<double> counterfactual) override {
        calls.push_back({sessionId, transcriptPath, repoRoot, pin, counterfactual});
        if (throws) throw std::bad_alloc();
        return answer;
    }
};

// Builds the outcome of a run that succeeded and was recorded, with one haiku cost record. The
// cost of 0.12 differs from the 0.18 the tests expect as the offered estimate, so the two can't be
// mistaken for each other.
inline CloseoutValve::Outcome valveOutcome(std::optional<DaemonPromptState> promptState,
                                           double usd = 0.12) {
    CloseoutValve::Outcome outcome;
    outcome.zemberOutcome = CloseoutZember::Succeeded{};
    outcome.promptState = promptState;
    outcome.recordsPersisted = true;
    outcome.costRecords = {CostRecord("haiku", 1000, 200, 3, false, std::nullopt, std::nullopt, usd,
                                      std::nullopt, std::nullopt, std::nullopt, "run")};
    return outcome;
}

class DeskViewModelTest : public ::testing::Test {
  protected:
    // The members are declared further down but are built before this body runs, so make() can
    // hand them out.
    DeskViewModelTest() { desk = make(); }

    std::unique_ptr<DeskViewModel> make() {
        // The provider lambdas capture the fixture and read its fields at the time of the call.
        // The availability one counts the call first and then returns the flag.
        DeskViewModelDependencies d{
            .transcriptRoot = root(),
            .storeBase = stores.base(),
            .terminalLauncher = terminal,
            .pasteboard = pasteboard,
            .valve = valve,
            .primer = primer,
            .fileReveal = reveal,
            .tier1AvailabilityProvider = [this] { return ++availabilityChecks, tier1Available; },
            .defaults = standardDefaults(),
            .sortPreferenceDefaults = deskDefaults(),
            .nowProvider = [this] { return now; },
            .fm = &RealFileSystem::shared(),
            .hiddenStorePath = hiddenPath(),
            .namesPath = namesPath(),
            .isCashStateProvider = [this] { return cash; },
            .mainThread = mainThread.executor(),
            .background = background.executor(),
        };
        auto made = std::make_unique<DeskViewModel>(std::move(d));
        // Counts notifications, so a test can also show that a refused action sent none.
        made->onChange = [this] { ++changes; };
        return made;
    }

    std::string root() const { return stores.dir().str() + "/projects"; }
    std::string hiddenPath() const { return stores.dir().str() + "/app/hidden-sessions.json"; }
    std::string namesPath() const { return stores.dir().str() + "/app/names.json"; }
    // A new object over the same folder and domain as the one given to the desk, so what a test
    // sets here is what the desk reads. The sort preference uses the second domain, below.
    UserDefaults standardDefaults() const {
        return UserDefaults(stores.dir().str() + "/defaults", "com.quenwick.tolvin");
    }
    UserDefaults deskDefaults() const {
        return UserDefaults(stores.dir().str() + "/defaults", "com.quenwick.tolvin.dev");
    }

    // A chat with a transcript whose first line names its folder.
    std::string addChat(const std::string& id, const std::string& repo = "/work/repo") {
        // The folder goes into the JSON as it is, so a repo holding a double quote or a backslash
        // would need escaping by the caller.
        return stores.dir().write("projects/proj/" + id + ".jsonl",
                                  "{\"type\":\"system\",\"cwd\":\"" + repo + "\"}\n");
    }
    // A store whose one summarised chunk gives a resume prompt.
    void addPrompt(const std::string& id, const std::string& summary) {
        auto state = CloseoutStoreState::fresh(id);
        CloseoutChunk chunk;
        chunk.summary = summary;
        state.chunks = {chunk};
        stores.write(state);
    }
    // Runs posted work until none is left: worker results, then their main-thread halves.
    void settle() {
        // Checks both queues each round, because a main-thread half may post new background work.
        // A task that keeps posting itself would make this loop endless.
        while (background.pending() + mainThread.pending() > 0) {
            background.runPending();
            mainThread.runPending();
        }
    }

    StoreBase stores;
    std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeValve> valve = std::make_shared<FakeValve>();
    std::shared_ptr<FakePrimer> primer = std::make_shared<FakePrimer>();
    std::shared_ptr<FakeFileReveal> reveal = std::make_shared<FakeFileReveal>();
    ManualExecutor mainThread;
    ManualExecutor background;
    bool tier1Available = true;
    int availabilityChecks = 0;
    bool cash = false;
    // A fixed clock, so results that depend on the time don't vary between runs.
    double now = *iso8601::parse("2026-03-04T10:00:00Z");
    int changes = 0;
    // Declared last and so destroyed first, while the fields that its callbacks read through the
    // fixture still exist.
    std::unique_ptr<DeskViewModel> desk;
};

}  // namespace tolvin::desk::testing
