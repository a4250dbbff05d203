#include "desktop/gui/statement_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QStackedLayout>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

#include "app/shell/paths.h"
#include "app/shell/statement_script.h"
#include "app/shell/window_frames.h"
#include "base/files/file_system.h"
#include "desktop/gui/page_host/board_web_page.h"
#include "desktop/gui/page_host/page_lifecycle.h"
#include "desktop/gui/widgets/present_front.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/register_controls.h"
#include "desktop/gui/widgets/window_fit.h"
#include "desktop/gui/widgets/window_frame_keeper.h"
#include "desktop/gui/widgets/window_keys.h"

namespace tolvin::shellapp {

std::unique_ptr<StatementWindowController> StatementWindowController::create(
    const std::optional<std::string>& pagePath, Options options) {
    if (!pagePath || !QFileInfo(QString::fromStdString(*pagePath)).isFile()) return nullptr;
    return std::unique_ptr<StatementWindowController>(
        new StatementWindowController(*pagePath, std::move(options)));
}

StatementWindowController::StatementWindowController(const std::string& pagePath, Options options)
    : window_(std::make_unique<QWidget>()),
      receiptPath_(options.receiptPath.value_or(
          joinPath(Paths::applicationSupportDirectory(), Paths::kReceiptFile))),
      presentWindow_(options.presentWindow ? std::move(options.presentWindow) : presentFront) {
    window_->setWindowTitle(QString::fromLatin1(kTitle));
    WindowFit::apply(*window_, {kWidth, kHeight}, {kWidth, kHeight});
    WindowKeys::install(*window_);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Register::bg0());
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);

    stack_ = new QStackedLayout(window_.get());
    stack_->setContentsMargins(0, 0, 0, 0);

    webView_ = new QWebEngineView(window_.get());
    const QFileInfo page(QString::fromStdString(pagePath));
    webView_->setPage(makeGuardedPage(page.absolutePath(), webView_));
    PageLifecycle::freezeWhileHidden(*webView_->page());
    stack_->addWidget(webView_);

    failedView_ = new QLabel(QString::fromLatin1(kFailureText), window_.get());
    failedView_->setAlignment(Qt::AlignCenter);
    failedView_->setWordWrap(true);
    failedView_->setFont(systemFont(13));
    failedView_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; }")
                                   .arg(Register::bg0().name(), Register::t1Solid().name()));
    stack_->addWidget(failedView_);
    stack_->setCurrentWidget(webView_);

    frameKeeper_ =
        new WindowFrameKeeper(*window_, WindowFrameStore::kStatementWindow,
                              options.frameDefaults.value_or(WindowFrameStore::defaults()));
    window_->installEventFilter(this);

    loadTimeout_.setSingleShot(true);
    loadTimeout_.setInterval(options.loadTimeoutMs);
    connect(&loadTimeout_, &QTimer::timeout, this, &StatementWindowController::fail);
    connect(webView_, &QWebEngineView::loadFinished, this,
            &StatementWindowController::loadFinished);
    receiptCheck_.setInterval(kReceiptCheckMs);
    connect(&receiptCheck_, &QTimer::timeout, this,
            &StatementWindowController::sendReceiptIfRewritten);
    ++loadCount_;
    webView_->load(QUrl::fromLocalFile(page.absoluteFilePath()));
    loadTimeout_.start();
}

StatementWindowController::~StatementWindowController() {
    window_->removeEventFilter(this);
}

void StatementWindowController::show() {
    presentWindow_(*window_);
    if (pageLoaded_) sendReceipt();
    receiptCheck_.start();
}

bool StatementWindowController::isVisible() const {
    return window_->isVisible();
}

void StatementWindowController::saveFrameNow() {
    frameKeeper_->saveNow();
}

void StatementWindowController::loadFinished(bool ok) {
    if (pageLoaded_ || statementLoadFailed_) return;
    if (!ok) {
        fail();
        return;
    }
    loadTimeout_.stop();
    pageLoaded_ = true;
    sendReceipt();
}

void StatementWindowController::fail() {
    if (pageLoaded_ || statementLoadFailed_) return;
    statementLoadFailed_ = true;
    loadTimeout_.stop();
    stack_->setCurrentWidget(failedView_);
}

void StatementWindowController::sendReceiptIfRewritten() {
    if (!pageLoaded_ || !window_->isVisible()) return;
    if (readFileVersion(receiptPath_) != receiptReadVersion_) sendReceipt();
}

void StatementWindowController::setProjectsRootProblem(const std::optional<std::string>& problem) {
    if (problem == projectsRootProblem_) return;
    projectsRootProblem_ = problem;
    if (pageLoaded_) sendProblem();
}

void StatementWindowController::sendProblem() {
    webView_->page()->runJavaScript(
        QString::fromStdString(StatementScript::problemCall(projectsRootProblem_)));
}

void StatementWindowController::sendReceipt() {
    // Said whether or not there is a receipt to show: with the projects unreadable at the first
    // run there is none.
    sendProblem();
    const auto& fs = RealFileSystem::shared();
    // Taken before the read: a file replaced in between is read again at the next check.
    receiptReadVersion_ = readFileVersion(receiptPath_);
    // Checked before reading: a file far beyond any receipt would exhaust memory.
    const auto attributes = fs.attributes(receiptPath_);
    if (!attributes || attributes->size > StatementScript::kMaxReceiptBytes) return;
    const auto bytes = fs.readFile(receiptPath_);
    if (!bytes) return;
    const auto call = StatementScript::renderCall(*bytes);
    if (!call) return;
    ++receiptsSent_;
    webView_->page()->runJavaScript(QString::fromStdString(*call));
}

bool StatementWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Filters run newest first, so the frame is stored here before the shell hears of it.
    if (watched == window_.get() && event->type() == QEvent::Close) {
        receiptCheck_.stop();
        saveFrameNow();
        if (onWindowWillClose) onWindowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvin::shellapp
