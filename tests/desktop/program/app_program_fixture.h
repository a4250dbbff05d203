#pragma once

// The application's delegate run in the test's own process on a real display (Xvfb with a
// tray host), each case in a home of its own with a transcript tree of one chat.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "desktop/program/app_delegate.h"
#include "app/shell/paths.h"
#include "base/files/file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"
#include "desktop/gui/window_test_support.h"

namespace tolvin::shellapp::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The engine's start and first scan take longer than a window's page: a wider wait.
inline bool waitLongFor(const std::function<bool()>& condition) {
    return waitFor(condition, 30000);
}

// What the widget itself shows, taken even while a scan is running.
inline void screenshotOfWidget(QWidget& widget, const char* name) {
    widget.grab().save(screenshotPath(name));
}

inline void screenshotOfTheDisplay(const char* name) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath(name));
}

// What the application did to the login item and the relaunch agent.
struct LoginServicesRecord {
    LaunchAtLoginStatus loginItem = LaunchAtLoginStatus::disabled;
    int registers = 0;
    int unregisters = 0;
    int agentInstalls = 0;
    int agentUninstalls = 0;
};

class RecordingLoginItem : public LaunchAtLoginProviding {
  public:
    explicit RecordingLoginItem(LoginServicesRecord* record) : record_(record) {}
    LaunchAtLoginStatus currentStatus() const override { return record_->loginItem; }
    LaunchAtLoginToggleResult registerItem() override {
        ++record_->registers;
        record_->loginItem = LaunchAtLoginStatus::enabled;
        return OperationResult::success();
    }
    LaunchAtLoginToggleResult unregisterItem() override {
        ++record_->unregisters;
        record_->loginItem = LaunchAtLoginStatus::disabled;
        return OperationResult::success();
    }

  private:
    LoginServicesRecord* record_;
};

class RecordingAgent : public ResurrectionAgentInstalling {
  public:
    explicit RecordingAgent(LoginServicesRecord* record) : record_(record) {}
    ResurrectionAgentOperationResult install() override {
        ++record_->agentInstalls;
        return {};
    }
    ResurrectionAgentOperationResult uninstall() override {
        ++record_->agentUninstalls;
        return {};
    }

  private:
    LoginServicesRecord* record_;
};

class AppProgramTest : public ::testing::Test {
  protected:
    AppProgramTest()
        : home_("HOME", dir_.str()),
          data_("XDG_DATA_HOME", dir_.str() + "/data"),
          config_("XDG_CONFIG_HOME", dir_.str() + "/config"),
          runtime_("XDG_RUNTIME_DIR", runtimeFolder()),
          root_("ZEMBER_ROOT", dir_.str() + "/projects") {
        writeChat("aaaaaaaa-1111-2222-3333-444444444444");
    }

    ~AppProgramTest() override {
        if (delegate_) delegate_->stopEngineAndWait(20s);
        delegate_.reset();
        QApplication::processEvents();
    }

    // One chat of two priced turns in a project of its own.
    void writeChat(const std::string& sessionId, const std::string& project = "-home-user-work") {
        using ::tolvin::testing::AssistantLine;
        namespace t = ::tolvin::testing;
        const std::string chat = t::jsonl(
            {t::userText("hello", std::string("2026-03-10T10:00:00Z")),
             t::assistant(AssistantLine{.requestId = sessionId + "_1",
                                        .usage = {.input = 1200, .output = 300},
                                        .timestamp = std::string("2026-03-10T10:00:05Z")}),
             t::assistant(AssistantLine{.requestId = sessionId + "_2",
                                        .usage = {.input = 800, .output = 200},
                                        .timestamp = std::string("2026-03-10T10:01:00Z")})});
        dir_.write("projects/" + project + "/" + sessionId + ".jsonl", chat);
    }

    std::string runtimeFolder() const {
        fs::create_directories(dir_.path() / "run");
        fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        return dir_.str() + "/run";
    }

    AppDelegate& launch() {
        AppDelegateOptions options;
        // What the end of the event loop does first: it closes every window.
        options.terminate = [this] {
            ++terminations_;
            QApplication::closeAllWindows();
        };
        options.endProcessAfterErase = [this] { ++processEndsAfterErase_; };
        options.engineEndProcess = [this] { engineEndedProcess_ = true; };
        options.quitWait = 1500ms;
        options.engineLockPoll = 100ms;
        options.launchAtLogin = std::make_unique<RecordingLoginItem>(&loginServices_);
        options.resurrectionAgent = std::make_unique<RecordingAgent>(&loginServices_);
        delegate_ = std::make_unique<AppDelegate>(std::move(options));
        delegate_->applicationDidFinishLaunching();
        return *delegate_;
    }

    // Every file and folder under the case's home, as paths relative to it, the transcripts
    // excepted.
    std::set<std::string> everythingButTheTranscripts() const {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            const std::string relative = fs::relative(entry.path(), dir_.path()).string();
            if (relative == "projects" || relative.starts_with("projects/")) continue;
            found.insert(relative);
        }
        return found;
    }

    std::string appFolder() const { return Paths::applicationSupportDirectory(); }
    std::string feedPath() { return delegate_->daemonOptions().feedPath; }

    ::tolvin::testing::TempDir dir_;
    ::tolvin::testing::ScopedEnv home_, data_, config_, runtime_, root_;
    std::unique_ptr<AppDelegate> delegate_;
    int terminations_ = 0;
    int processEndsAfterErase_ = 0;
    LoginServicesRecord loginServices_;
    std::atomic<bool> engineEndedProcess_{false};
};

}  // namespace tolvin::shellapp::testing
