#pragma once

// The dropdown: a frameless panel hanging from the status item, 360 pixels wide, showing the
// first-scan progress, the board page, or a notice, above a footer with three doors. It closes
// when it loses focus. Hidden, it leaves feeds undrawn and draws the newest as it opens.

#include <QElapsedTimer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/menubar/board_drawing.h"
#include "app/menubar/dropdown_model.h"
#include "app/shell/claude_account.h"
#include "base/places/user_defaults.h"
#include "desktop/gui/dropdown_faces.h"
#include "feed/feed.h"
#include "feed/names_store.h"

class QStackedLayout;
class QWebEngineView;

namespace tolvin::shellapp {

class BoardHostBridge;
class BoardWebPage;

class DropdownPanel : public QWidget {
    Q_OBJECT

  public:
    // Nothing when the page cannot be found.
    static std::unique_ptr<DropdownPanel> create(const std::optional<std::string>& pagePath,
                                                 UserDefaults defaults,
                                                 std::function<ClaudeAccountInfo()> account);
    ~DropdownPanel() override;

    // Hanging from a click on the status item at `click` (see DropdownGeometry::originAtClick),
    // and hung again from there whenever its height changes while it shows.
    void showAt(QPoint click);
    void hidePanel();

    void push(const Feed& feed);
    void push(const NamesStore::Names& names);
    void refreshIdentity();
    void updateFileProgress(std::int64_t found, std::int64_t total, std::int64_t tokensMetered);
    void completeScan(const QString& label, const QString& value, const Feed& feed);
    void showEmptyComputer();
    // Why the figures leave part of the projects out (the root, or folders inside it cannot be
    // read), said on the empty face and the board until they do not; nothing while they do not.
    void setProjectsRootProblem(const std::optional<std::string>& problem);

    DropdownFace face() const { return faces_.face(); }
    bool pageLoaded() const { return pageLoaded_; }
    int renderCount() const { return renderCount_; }
    QWebEngineView* webView() const { return webView_; }

    std::function<void()> onOpenDesk, onOpenSettings, onOpenStatement;
    std::function<double()> now;  // wall clock, seconds since the Unix epoch

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    DropdownPanel(const QString& pagePath, UserDefaults defaults,
                  std::function<ClaudeAccountInfo()> account);
    void presentCurrentFace();
    // The pending feed, when the panel shows or its page has not drawn since it loaded.
    void renderPending();
    void draw();
    void onLoadFinished(bool ok);
    void onLoadFailure();
    QPoint placeFor(QPoint click) const;
    double monotonicSeconds() const;

    UserDefaults defaults_;
    std::function<ClaudeAccountInfo()> account_;
    DropdownFaces faces_;
    RenderGate gate_;
    QElapsedTimer clock_;
    QTimer trailingRender_;
    QTimer loadTimeout_;
    QStackedLayout* faceStack_ = nullptr;
    QWidget* faceHost_ = nullptr;
    ScanningFace scanning_;
    EmptyComputerFace emptyFace_;
    QWidget* failedFace_ = nullptr;
    QWebEngineView* webView_ = nullptr;
    BoardHostBridge* bridge_ = nullptr;
    BoardWebPage* page_ = nullptr;
    Footer footer_;
    bool pageLoaded_ = false;
    bool drawnSinceLoad_ = false;
    bool closing_ = false;
    // Where the panel was last hung from.
    std::optional<QPoint> anchor_;
    BoardDrawing drawing_;
    NamesStore::Names pendingNames_;
    int renderCount_ = 0;
};

}  // namespace tolvin::shellapp
