#pragma once

// The statement window: the statement page in a web view, 720 by 820 and no smaller, drawing
// "receipt.json" of the application folder. The receipt is read and parsed on every load and
// every show, and again whenever the engine rewrites it while the window is open, so the page
// never shows an older receipt than the file's; the page gets it as an object, with the line
// that says why the figures leave part of the projects out while they do. A page that
// fails or does not load within kLoadTimeoutMs leaves the failure face for good.

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/files/file_version_memo.h"
#include "base/places/user_defaults.h"

class QLabel;
class QStackedLayout;
class QWebEngineView;
class QWidget;

namespace tolvin::shellapp {

class BoardWebPage;
class WindowFrameKeeper;

class StatementWindowController : public QObject {
    Q_OBJECT

  public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 820;
    static constexpr int kLoadTimeoutMs = 8000;
    // How often an open window looks whether the receipt file was rewritten.
    static constexpr int kReceiptCheckMs = 2000;
    static constexpr const char* kTitle = "Tolvin statement";
    static constexpr const char* kFailureText = "the statement failed to load.";
    static constexpr const char* kMissingPageLog =
        "tolvin: could not locate surfaces/statement.html (repo root not found from this launch "
        "location) -- statement window unavailable";

    struct Options {
        // Where the frame is kept; the window-frame suite of this build when not given.
        std::optional<UserDefaults> frameDefaults;
        // "receipt.json" at the top of the application folder when not given.
        std::optional<std::string> receiptPath;
        // Raise and activate when not given.
        std::function<void(QWidget&)> presentWindow;
        int loadTimeoutMs = kLoadTimeoutMs;
    };

    // Nothing when there is no page.
    static std::unique_ptr<StatementWindowController> create(
        const std::optional<std::string>& pagePath, Options options);
    ~StatementWindowController() override;

    void show();
    bool isVisible() const;
    void saveFrameNow();
    // Why the figures leave part of the projects out, said above them as the desk says it;
    // nothing when they do not. Sent at once to a loaded page when it changed, and with every
    // receipt.
    void setProjectsRootProblem(const std::optional<std::string>& problem);

    QWidget& window() const { return *window_; }
    QWebEngineView* webView() const { return webView_; }
    bool pageLoaded() const { return pageLoaded_; }
    bool statementLoadFailed() const { return statementLoadFailed_; }
    int loadCount() const { return loadCount_; }
    int receiptsSent() const { return receiptsSent_; }

    std::function<void()> onWindowWillClose;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    StatementWindowController(const std::string& pagePath, Options options);
    void loadFinished(bool ok);
    void fail();
    void sendReceipt();
    void sendReceiptIfRewritten();
    void sendProblem();

    std::unique_ptr<QWidget> window_;
    QStackedLayout* stack_ = nullptr;
    QWebEngineView* webView_ = nullptr;
    QLabel* failedView_ = nullptr;
    WindowFrameKeeper* frameKeeper_ = nullptr;
    std::string receiptPath_;
    std::function<void(QWidget&)> presentWindow_;
    QTimer loadTimeout_;
    QTimer receiptCheck_;
    // The file as it was when last read for the page; nothing before the first read.
    std::optional<FileVersion> receiptReadVersion_;
    std::optional<std::string> projectsRootProblem_;
    bool pageLoaded_ = false;
    bool statementLoadFailed_ = false;
    int loadCount_ = 0;
    int receiptsSent_ = 0;
};

}  // namespace tolvin::shellapp
