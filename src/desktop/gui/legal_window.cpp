#include "desktop/gui/legal_window.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "base/files/file_system.h"
#include "desktop/gui/widgets/present_front.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/register_controls.h"
#include "desktop/gui/widgets/window_fit.h"
#include "desktop/gui/widgets/window_frame_keeper.h"
#include "desktop/gui/widgets/window_keys.h"

namespace tolvin::shellapp {
namespace {

struct BlockStyle {
    double points;
    QFont::Weight weight;
    QColor colour;
    double before;
    double after;
    double lineSpacing;
    double wrapIndent;
};

BlockStyle styleOf(LegalBlockKind kind) {
    switch (kind) {
        case LegalBlockKind::title:
            return {20, QFont::DemiBold, Register::t0(), 22, 8, 0, 0};
        case LegalBlockKind::heading:
            return {16, QFont::DemiBold, Register::t0(), 16, 8, 0, 0};
        case LegalBlockKind::listItem:
            return {13, QFont::Normal, Register::t1(), 0, 6, 2, 18};
        case LegalBlockKind::body:
        case LegalBlockKind::separator:
            break;
    }
    return {15, QFont::Normal, Register::t1(), 0, 12, 3, 0};
}

QTextBlockFormat blockFormat(const BlockStyle& style) {
    QTextBlockFormat format;
    format.setTopMargin(style.before);
    format.setBottomMargin(style.after);
    if (style.lineSpacing > 0) {
        format.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    }
    // Wrapped lines of a list item line up under its text, not under its number.
    format.setLeftMargin(style.wrapIndent);
    format.setTextIndent(-style.wrapIndent);
    return format;
}

QTextCharFormat charFormat(const BlockStyle& style, bool italic, bool bold) {
    QTextCharFormat format;
    QFont font = systemFont(style.points, bold ? QFont::Bold : style.weight);
    font.setItalic(italic);
    format.setFont(font);
    format.setForeground(style.colour);
    return format;
}

std::optional<std::string> loadFromResources(LegalDocument document) {
    return LegalDocuments::loadMarkdown(document, RealFileSystem::shared());
}

std::unique_ptr<LegalWindowController>& sharedController() {
    static std::unique_ptr<LegalWindowController> controller;
    return controller;
}

}  // namespace

void fillLegalDocument(QTextDocument& document, const std::vector<LegalRun>& runs) {
    document.clear();
    QTextCursor cursor(&document);
    bool blockStarted = false;
    for (const auto& run : runs) {
        if (run.kind == LegalBlockKind::separator) {
            blockStarted = false;
            continue;
        }
        const BlockStyle style = styleOf(run.kind);
        if (!blockStarted) {
            // The first block reuses the document's empty one; each later block is new.
            if (cursor.position() == 0 && document.isEmpty()) {
                cursor.setBlockFormat(blockFormat(style));
            } else {
                cursor.insertBlock(blockFormat(style));
            }
            blockStarted = true;
        }
        cursor.insertText(QString::fromStdString(run.text),
                          charFormat(style, run.italic, run.bold));
    }
}

LegalWindowController::LegalWindowController(LoadMarkdown loadMarkdown,
                                             std::function<void(QWidget&)> presentWindow)
    : window_(std::make_unique<QWidget>()),
      loadMarkdown_(loadMarkdown ? std::move(loadMarkdown) : loadFromResources),
      presentWindow_(presentWindow ? std::move(presentWindow) : presentFront) {
    window_->setWindowTitle(QString::fromLatin1(LegalDocuments::kUntitledWindow));
    WindowFit::apply(*window_, {kWidth, kHeight}, {kMinimumWidth, kMinimumHeight});
    WindowKeys::install(*window_, WindowKeys::Enter::closes);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Register::bg0());
    palette.setColor(QPalette::Base, Register::bg0());
    palette.setColor(QPalette::Text, Register::t1());
    palette.setColor(QPalette::Highlight, Register::bg2());
    palette.setColor(QPalette::HighlightedText, Register::t0());
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    textView_ = new QTextEdit(window_.get());
    textView_->setReadOnly(true);
    // Selectable with the pointer; no caret blinks in a document nobody edits.
    textView_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textView_->document()->setDocumentMargin(kTextInset);
    textView_->setPalette(palette);
    layout->addWidget(textView_);

    centreOnScreen(*window_);
    window_->installEventFilter(this);
}

LegalWindowController::~LegalWindowController() {
    window_->removeEventFilter(this);
}

void LegalWindowController::show(LegalDocument document) {
    render(document);
    presentWindow_(*window_);
}

bool LegalWindowController::isVisible() const {
    return window_->isVisible();
}

void LegalWindowController::render(LegalDocument document) {
    currentDocument_ = document;
    window_->setWindowTitle(QString::fromStdString(LegalDocuments::windowTitle(document)));
    const auto markdown = loadMarkdown_(document);
    const auto runs = markdown ? LegalMarkdownRenderer::render(*markdown) : std::nullopt;
    if (runs) {
        lastRenderFailed_ = false;
        fillLegalDocument(*textView_->document(), *runs);
        textView_->moveCursor(QTextCursor::Start);
        textView_->verticalScrollBar()->setValue(0);
        return;
    }
    lastRenderFailed_ = true;
    textView_->document()->clear();
    QTextCursor cursor(textView_->document());
    QTextCharFormat format;
    format.setFont(systemFont(13));
    format.setForeground(Register::t1());
    cursor.insertText(QString::fromStdString(LegalDocuments::failureText(document)), format);
}

bool LegalWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close && onWindowWillClose) {
        onWindowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

namespace LegalDocuments {

void open(LegalDocument document) {
    auto& controller = sharedController();
    if (!controller) {
        controller = std::make_unique<LegalWindowController>();
        // The window goes while the application still stands, not among the static objects.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { sharedController().reset(); });
    }
    controller->show(document);
}

LegalWindowController* shared() {
    return sharedController().get();
}

}  // namespace LegalDocuments

}  // namespace tolvin::shellapp
