#pragma once

// A desk window over a temporary tree, on a real display: the desk model with fake seams and
// manual executors (so that a test decides when a preparation or finish comes back), the
// toolkit's clipboard, a fixed clock, and the board page for the rail.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "app/desk/desk_view_model.h"
#include "app/desk/desk_view_model_fixture.h"
#include "desktop/gui/desk/desk_root_view.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/gui/desk/qt_desk_pasteboard.h"
#include "base/time/iso8601.h"
#include "support/transcript_lines.h"
#include "window_test_support.h"

namespace tolvin::shellapp::testing {

using desk::testing::FakePrimer;
using desk::testing::FakeTerminal;
using desk::testing::FakeValve;
using desk::testing::ManualExecutor;

inline QString screenshotPath(const QString& name) {
    QDir().mkpath(QStringLiteral(TOLVIN_SCREENSHOT_DIR));
    return QStringLiteral(TOLVIN_SCREENSHOT_DIR "/%1.png").arg(name);
}

// One chat of the test feed.
struct Chat {
    Chat(std::string id, std::string project, std::int64_t tokens = 90000, double ageSeconds = 300,
         std::optional<FeedPromptState> prompt = std::nullopt,
         std::optional<std::int64_t> nudge = std::nullopt, std::string temperature = "warm")
        : id(std::move(id)),
          project(std::move(project)),
          tokens(tokens),
          ageSeconds(ageSeconds),
          prompt(std::move(prompt)),
          nudge(nudge),
          temperature(std::move(temperature)) {}

    std::string id;
    std::string project;
    std::int64_t tokens;
    double ageSeconds;
    std::optional<FeedPromptState> prompt;
    std::optional<std::int64_t> nudge;
    std::string temperature;
    double rewarmUsd = 0.42;
};

class DeskWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { build(); }

    void build(std::optional<std::string> boardPage = std::nullopt) {
        desk::DeskViewModelDependencies d{
            .transcriptRoot = stores.dir().str() + "/projects",
            .storeBase = stores.base(),
            .terminalLauncher = terminal,
            .pasteboard = std::make_shared<QtDeskPasteboard>(),
            .valve = valve,
            .primer = primer,
            .fileReveal = std::make_shared<desk::testing::FakeFileReveal>(),
            .tier1AvailabilityProvider = [this] { return tier1Available; },
            .defaults = UserDefaults(stores.dir().str() + "/defaults", "com.quenwick.tolvin"),
            .sortPreferenceDefaults = deskDefaults(),
            .nowProvider = [this] { return now; },
            .fm = &RealFileSystem::shared(),
            .hiddenStorePath = stores.dir().str() + "/app/hidden-sessions.json",
            .namesPath = namesPath(),
            .isCashStateProvider = [] { return true; },
            .mainThread = mainThread.executor(),
            .background = background.executor(),
        };
        DeskWindowOptions options;
        options.viewModel = std::make_unique<desk::DeskViewModel>(std::move(d));
        options.frameDefaults = deskDefaults();
        options.boardPagePath = std::move(boardPage);
        options.standardDefaults =
            UserDefaults(stores.dir().str() + "/defaults", "com.quenwick.tolvin");
        options.presentWindow = [](QWidget& window) { window.show(); };
        controller.reset();
        controller = std::make_unique<DeskWindowController>(std::move(options));
        controller->rootView().clock = [this] { return now; };
    }

    UserDefaults deskDefaults() const {
        return UserDefaults(stores.dir().str() + "/defaults", "com.quenwick.tolvin.dev");
    }
    std::string namesPath() const { return stores.dir().str() + "/app/names.json"; }

    // A transcript whose first line names the chat's folder, then a short exchange.
    void addTranscript(const std::string& id, const std::vector<std::string>& turns) {
        using namespace tolvin::testing;
        std::vector<Json> lines{Json{{"type", "system"}, {"cwd", "/work/" + id}}};
        for (std::size_t i = 0; i < turns.size(); ++i) {
            if (i % 2 == 0) {
                lines.push_back(userText(turns[i], "2026-03-04T09:5" + std::to_string(i) + ":00Z"));
            } else {
                AssistantLine line;
                line.content = {textBlock(turns[i])};
                lines.push_back(assistant(line));
            }
        }
        stores.dir().write("projects/proj/" + id + ".jsonl", jsonl(lines));
    }
    void addPrompt(const std::string& id, const std::vector<std::string>& summaries) {
        auto state = CloseoutStoreState::fresh(id);
        for (const auto& s : summaries) state.chunks.push_back(desk::testing::chunk(s));
        stores.write(state);
    }

    Feed feedOf(const std::vector<Chat>& chats) const {
        Feed feed;
        feed.generatedAt = iso8601::formatWithFraction(now - 60);
        for (const Chat& chat : chats) {
            FeedSession s;
            s.sessionId = chat.id;
            s.project = chat.project;
            s.contextTokens = chat.tokens;
            s.temperature = chat.temperature;
            s.rewarmUsd = chat.rewarmUsd;
            s.freshUsd = 0.08;
            s.lastActivity = iso8601::formatWithFraction(now - chat.ageSeconds);
            s.promptState = chat.prompt;
            if (chat.nudge) s.nudgeState = FeedNudgeState{"warning", *chat.nudge};
            feed.sessions.push_back(s);
        }
        return feed;
    }

    // Shows the desk as the active window, where the keyboard goes, and draws it.
    bool showActive() {
        controller->show();
        controller->window().activateWindow();
        if (!QTest::qWaitForWindowActive(&controller->window())) return false;
        refresh();
        return true;
    }
    // Presses Tab until `target` has the focus, a dozen times at most.
    void tabTo(QWidget* target) {
        for (int i = 0; i < 12 && QApplication::focusWidget() != target; ++i) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : &controller->window(), Qt::Key_Tab);
        }
    }

    desk::DeskViewModel& model() { return controller->viewModel(); }
    DeskRootView& root() { return controller->rootView(); }
    void refresh() {
        settle(10);
        root().refreshNow();
        settle(10);
    }
    // Worker results, then their main-thread halves, until nothing is left.
    void runWork() {
        while (background.pending() + mainThread.pending() > 0) {
            background.runPending();
            mainThread.runPending();
        }
        refresh();
    }
    template <typename W = QWidget>
    W* find(const char* name) {
        return controller->window().findChild<W*>(QString::fromLatin1(name));
    }
    QString labelText(const char* name) {
        auto* l = find<QLabel>(name);
        return l ? l->text() : QString();
    }

    desk::testing::StoreBase stores;
    std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
    std::shared_ptr<FakeValve> valve = std::make_shared<FakeValve>();
    std::shared_ptr<FakePrimer> primer = std::make_shared<FakePrimer>();
    ManualExecutor mainThread;
    ManualExecutor background;
    bool tier1Available = true;
    double now = *iso8601::parse("2026-03-04T10:00:00Z");
    std::unique_ptr<DeskWindowController> controller;
};

}  // namespace tolvin::shellapp::testing
