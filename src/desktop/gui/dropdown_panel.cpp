#include "desktop/gui/dropdown_panel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <chrono>
#include <cmath>

#include "app/menubar/board_scripts.h"
#include "app/shell/identity.h"
#include "base/numbers/money_format.h"
#include "daemon/time/local_day.h"
#include "desktop/gui/page_host/board_web_page.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/window_keys.h"

namespace tolvin::shellapp {
namespace {

using namespace DropdownGeometry;

double wallClockNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

DropdownGeometry::Rect toRect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

std::unique_ptr<DropdownPanel> DropdownPanel::create(const std::optional<std::string>& pagePath,
                                                     UserDefaults defaults,
                                                     std::function<ClaudeAccountInfo()> account) {
    if (!pagePath) return nullptr;
    return std::unique_ptr<DropdownPanel>(new DropdownPanel(
        QString::fromStdString(*pagePath), std::move(defaults), std::move(account)));
}

DropdownPanel::DropdownPanel(const QString& pagePath, UserDefaults defaults,
                             std::function<ClaudeAccountInfo()> account)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      defaults_(std::move(defaults)),
      account_(std::move(account)) {
    now = wallClockNow;
    clock_.start();
    setObjectName(QStringLiteral("dropdownPanel"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Register::bg0());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    faceHost_ = new QWidget(this);
    faceStack_ = new QStackedLayout(faceHost_);
    scanning_ = makeScanningFace(faceHost_);
    emptyFace_ = makeEmptyComputerFace(faceHost_);
    failedFace_ = makeFailedFace(faceHost_);
    webView_ = new QWebEngineView(faceHost_);
    webView_->setObjectName(QStringLiteral("boardView"));
    webView_->setContextMenuPolicy(Qt::NoContextMenu);
    for (QWidget* w :
         {scanning_.face, emptyFace_.face, failedFace_, static_cast<QWidget*>(webView_)}) {
        faceStack_->addWidget(w);
    }
    footer_ = makeFooter(this);
    // Esc and Ctrl+W put it away as a click elsewhere does; Ctrl+Q quits.
    WindowKeys::install(*this);
    column->addWidget(faceHost_, 1);
    column->addWidget(footer_.strip);
    const std::function<void()>* doors[3] = {&onOpenDesk, &onOpenSettings, &onOpenStatement};
    for (int i = 0; i < 3; ++i) {
        connect(footer_.doors[i], &QPushButton::clicked, this, [this, door = doors[i]] {
            hidePanel();
            if (*door) (*door)();
        });
    }

    trailingRender_.setSingleShot(true);
    connect(&trailingRender_, &QTimer::timeout, this, &DropdownPanel::renderPending);
    loadTimeout_.setSingleShot(true);
    loadTimeout_.setInterval(static_cast<int>(kLoadTimeoutSeconds * 1000));
    connect(&loadTimeout_, &QTimer::timeout, this, &DropdownPanel::onLoadFailure);

    bridge_ = new BoardHostBridge(this);
    connect(bridge_, &BoardHostBridge::heightReported, this, [this](double height) {
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const double visible =
            screen ? screen->availableGeometry().height() : kVisibleHeightFallback;
        if (faces_.onHeight(height, visible)) presentCurrentFace();
    });
    page_ = loadBoard(*webView_, pagePath, *bridge_);
    connect(page_, &QWebEnginePage::loadFinished, this, &DropdownPanel::onLoadFinished);
    loadTimeout_.start();
    presentCurrentFace();
}

DropdownPanel::~DropdownPanel() {
    // A page answers its pending script callbacks while it is destroyed; the web view goes
    // first, while the panel is still whole, and the callbacks see `closing_`.
    closing_ = true;
    delete webView_;
}

double DropdownPanel::monotonicSeconds() const {
    return clock_.elapsed() / 1000.0;
}

void DropdownPanel::presentCurrentFace() {
    QWidget* face = scanning_.face;
    switch (faces_.face()) {
        case DropdownFace::scanning:
            face = scanning_.face;
            break;
        case DropdownFace::board:
            face = webView_;
            break;
        case DropdownFace::emptyComputer:
            face = emptyFace_.face;
            break;
        case DropdownFace::failed:
            face = failedFace_;
            break;
    }
    faceStack_->setCurrentWidget(face);
    const int height = static_cast<int>(std::ceil(faces_.faceHeight())) + kFooterHeight;
    // The top edge stays where it is: the panel hangs from the tray.
    setFixedHeight(height);
}

void DropdownPanel::push(const Feed& feed) {
    const auto outcome = faces_.onFeed(feed.odometer.spentUsd);
    if (outcome.faceChanged) presentCurrentFace();
    if (!outcome.keep) return;
    drawing_.take(feed);
    if (!pageLoaded_) return;  // the finished load renders it
    const auto decision = gate_.onFeed(monotonicSeconds());
    if (decision.renderNow) {
        trailingRender_.stop();
        renderPending();
    } else {
        trailingRender_.start(static_cast<int>(std::ceil(decision.delaySeconds * 1000)));
    }
}

void DropdownPanel::push(const NamesStore::Names& names) {
    pendingNames_ = names;
    drawing_.forgetKeptBoard();
    if (pageLoaded_) renderPending();
}

void DropdownPanel::refreshIdentity() {
    if (pageLoaded_) renderPending();
}

void DropdownPanel::renderPending() {
    // A board nobody sees is not drawn: it is built from every chat, and feeds come every
    // second or two. Opening the panel draws the newest. A newly loaded page starts blank: its
    // first board is drawn unseen, so that the panel knows its height before it opens.
    if (!isVisible() && drawnSinceLoad_) return;
    draw();
}

void DropdownPanel::draw() {
    if (!drawing_.feed()) return;
    gate_.rendered(monotonicSeconds());
    const std::string zone = LocalDay::processTimeZoneId();
    const Identity identity =
        IdentityProvider::current(defaults_, systemFullUserName, account_(), zone);
    const auto script = drawing_.script(identity, &pendingNames_, now(), zone);
    if (!script) return;
    page_->runJavaScript(QString::fromStdString(*script));
    drawnSinceLoad_ = true;
    ++renderCount_;
}

void DropdownPanel::onLoadFinished(bool ok) {
    if (!ok) {
        onLoadFailure();
        return;
    }
    loadTimeout_.stop();
    drawnSinceLoad_ = false;
    drawing_.forgetKeptBoard();
    // Every finished load draws the pending feed: a reloaded page starts blank.
    page_->runJavaScript(QString::fromStdString(BoardScripts::transparency()),
                         [this](const QVariant&) {
                             if (closing_) return;
                             pageLoaded_ = true;
                             renderPending();
                         });
}

void DropdownPanel::onLoadFailure() {
    loadTimeout_.stop();
    if (faces_.onLoadFailure(pageLoaded_)) presentCurrentFace();
}

void DropdownPanel::updateFileProgress(std::int64_t found, std::int64_t total,
                                       std::int64_t tokensMetered) {
    scanning_.filesValue->setText(
        QString::fromStdString(DropdownTexts::filesProgress(found, total)));
    // The scan reads every file before it prices any: until then there is no token figure,
    // and a "0" beside files already read would be wrong.
    if (tokensMetered <= 0) return;
    scanning_.secondValue->setText(
        QString::fromStdString(MoneyFormat::groupedInteger(tokensMetered)));
    scanning_.secondRow->show();
}

void DropdownPanel::completeScan(const QString& label, const QString& value, const Feed& feed) {
    scanning_.secondLabel->setText(label);
    scanning_.secondValue->setText(value);
    scanning_.secondRow->show();
    push(feed);
}

void DropdownPanel::showEmptyComputer() {
    if (faces_.onEmptyComputer()) presentCurrentFace();
}

void DropdownPanel::setProjectsRootProblem(const std::optional<std::string>& problem) {
    emptyFace_.headline->setText(QString::fromStdString(DropdownTexts::emptyHeadline(problem)));
    if (drawing_.setProjectsRootProblem(problem) && pageLoaded_) renderPending();
}

void DropdownPanel::showAt(QPoint click) {
    anchor_ = click;
    // The newest board is on its way before the panel shows, so it opens on it.
    trailingRender_.stop();
    if (pageLoaded_) draw();
    move(placeFor(click));
    show();
    raise();
    activateWindow();
}

QPoint DropdownPanel::placeFor(QPoint click) const {
    std::vector<DropdownGeometry::Screen> screens;
    // The primary screen first: a click off every screen goes there.
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.push_back({toRect(primary->geometry()), toRect(primary->availableGeometry())});
    }
    for (const QScreen* s : QGuiApplication::screens()) {
        if (s != QGuiApplication::primaryScreen()) {
            screens.push_back({toRect(s->geometry()), toRect(s->availableGeometry())});
        }
    }
    const auto origin =
        DropdownGeometry::originAtClick({click.x(), click.y()}, screens, kWidth, height());
    return QPoint(origin.x, origin.y);
}

void DropdownPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Placed for the face it had: a taller one (the board after the scan) would run off the
    // screen. Hung again from the same place, it stays inside the free area.
    if (anchor_ && isVisible() && event->size().height() != event->oldSize().height()) {
        move(placeFor(*anchor_));
    }
}

void DropdownPanel::hidePanel() {
    hide();
}

void DropdownPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A click anywhere else takes the focus away: the panel goes, as a menu would.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) hide();
}

}  // namespace tolvin::shellapp
