#include "desktop/gui/about_panel.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/shell/about_info.h"
#include "desktop/gui/onboarding_window.h"
#include "desktop/gui/widgets/present_front.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/register_controls.h"
#include "desktop/gui/widgets/window_keys.h"

namespace tolvin::shellapp {
namespace {

// The system's small font size, in the points the other windows use.
constexpr double kBodyPointSize = 11;

// Long enough for the window manager to have framed, mapped and shown the panel; the second for
// a manager slowed by a busy machine.
constexpr int kSettleMs[] = {250, 1000};

// Every widget of the window: updating the window alone leaves the screen as it was under the
// opaque widgets within it (the credits' scroll area), which the window does not paint over.
void repaintWhole(QWidget& window) {
    window.update();
    for (QWidget* widget : window.findChildren<QWidget*>()) widget->update();
}

// The panel paints once, all at once, when it is first exposed, and nothing in it changes
// afterwards. A compositing window manager forgets a window's damage when it handles the map,
// so a paint that lands before that (the focus it gives the new window comes before it too)
// never reaches the screen, which keeps showing what was behind the panel until something
// paints again. So the panel paints again when it has settled on the screen.
class RepaintOnceSettled : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            for (const int settle : kSettleMs) {
                QTimer::singleShot(settle, window, [window] { repaintWhole(*window); });
            }
        }
        return false;
    }
};

QLabel* centredLabel(const std::string& text, const QFont& font, const QColor& colour,
                     QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setObjectName(QStringLiteral("aboutRun"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                             .arg(colour.name(QColor::HexArgb)));
    return label;
}

QLabel* creditsRun(const AboutPanel::CreditsRun& run, QWidget* parent) {
    switch (run.style) {
        case AboutPanel::RunStyle::wordmark: {
            QFont font = wordmarkFont(AboutPanel::kWordmarkPointSize);
            font.setLetterSpacing(QFont::AbsoluteSpacing,
                                  AboutPanel::kWordmarkTracking * AboutPanel::kWordmarkPointSize);
            return centredLabel(run.text, font, Register::t0(), parent);
        }
        case AboutPanel::RunStyle::body:
            return centredLabel(run.text, systemFont(kBodyPointSize), Register::t0(), parent);
        case AboutPanel::RunStyle::fontCredit:
            return centredLabel(run.text, systemFont(AboutPanel::kFontCreditPointSize),
                                Register::t2(), parent);
        case AboutPanel::RunStyle::plain:
            break;
    }
    return nullptr;
}

std::string versionLine(const AboutPanel::Options& options) {
    std::string line = options.applicationName + " " + options.applicationVersion;
    if (!options.version.empty()) line += " (" + options.version + ")";
    return line;
}

}  // namespace

AboutPanelWindow::AboutPanelWindow() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName(QStringLiteral("TolvinAboutPanel"));
    window_->setWindowTitle(QString::fromLatin1(kTitle));
    window_->setAutoFillBackground(true);
    window_->setPalette(registerPalette());
    window_->setFixedWidth(360);
    window_->installEventFilter(new RepaintOnceSettled(window_.get()));

    // The credits scroll when the panel is shorter than they are (a small screen, a large
    // font), on the panel's own dark ground.
    auto* outer = new QVBoxLayout(window_.get());
    outer->setContentsMargins(0, 0, 0, 20);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(window_.get());
    scroll->setObjectName(QStringLiteral("aboutScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setStyleSheet(registerScrollBarStyle());
    outer->addWidget(scroll, 1);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("aboutContent"));
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(28, 24, 28, 0);
    layout->setSpacing(0);
    const auto options = AboutPanel::options(BuildInfo::ofThisBuild());
    // The runs of line feeds only space the others out: a gap in their place.
    for (const auto& run : AboutPanel::credits(wordmarkFontAvailable())) {
        if (QLabel* label = creditsRun(run, content)) {
            layout->addWidget(label);
        } else {
            layout->addSpacing(run.text.size() > 1 ? 14 : 8);
        }
        if (run.style == AboutPanel::RunStyle::wordmark) {
            QLabel* version =
                centredLabel(versionLine(options), systemFont(12), Register::t1(), content);
            version->setObjectName(QStringLiteral("aboutVersion"));
            version->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(version);
        }
    }
    layout->addStretch(1);
    outer->addSpacing(18);
    auto* close = new RegisterButton(QStringLiteral("close"), window_.get());
    QObject::connect(close, &QPushButton::clicked, window_.get(), &QWidget::close);
    WindowKeys::install(*window_, WindowKeys::Enter::closes);
    outer->addWidget(close, 0, Qt::AlignHCenter);
    // Whole when the screen allows: as tall as the credits and the button.
    const int contentHeight =
        content->hasHeightForWidth() ? content->heightForWidth(360) : content->sizeHint().height();
    window_->resize(360, contentHeight + 38 + close->sizeHint().height());
}

AboutPanelWindow::~AboutPanelWindow() = default;

AboutPanelWindow& AboutPanelWindow::showShared() {
    static AboutPanelWindow* shared = new AboutPanelWindow();
    presentFront(shared->window());
    return *shared;
}

}  // namespace tolvin::shellapp
