#include "app/gui/about_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/gui/onboarding_window.h"
#include "app/gui/present_front.h"
#include "app/gui/register_colors.h"
#include "app/gui/register_controls.h"
#include "app/shell/about_info.h"

namespace tolvin::shellapp {
namespace {

// The system's small font size, in the points the other windows use.
constexpr double kBodyPointSize = 11;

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
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Register::bg0());
    window_->setPalette(palette);
    window_->setFixedWidth(360);

    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(0);
    const auto options = AboutPanel::options(BuildInfo::ofThisBuild());
    // The runs of line feeds only space the others out: a gap in their place.
    for (const auto& run : AboutPanel::credits()) {
        if (QLabel* label = creditsRun(run, window_.get())) {
            layout->addWidget(label);
        } else {
            layout->addSpacing(run.text.size() > 1 ? 14 : 8);
        }
        if (run.style == AboutPanel::RunStyle::wordmark) {
            QLabel* version =
                centredLabel(versionLine(options), systemFont(12), Register::t1(), window_.get());
            version->setObjectName(QStringLiteral("aboutVersion"));
            version->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(version);
        }
    }
    layout->addSpacing(18);
    auto* close = new RegisterButton(QStringLiteral("close"), window_.get());
    QObject::connect(close, &QPushButton::clicked, window_.get(), &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
}

AboutPanelWindow::~AboutPanelWindow() = default;

AboutPanelWindow& AboutPanelWindow::showShared() {
    static AboutPanelWindow* shared = new AboutPanelWindow();
    presentFront(shared->window());
    return *shared;
}

}  // namespace tolvin::shellapp
