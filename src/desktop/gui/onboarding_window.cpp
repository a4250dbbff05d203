#include "desktop/gui/onboarding_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

#include "app/shell/about_info.h"
#include "app/shell/markers.h"
#include "app/shell/onboarding_copy.h"
#include "base/files/file_system.h"
#include "desktop/gui/legal_window.h"
#include "desktop/gui/widgets/present_front.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/register_controls.h"
#include "desktop/gui/widgets/window_frame_keeper.h"

namespace tolvin::shellapp {
namespace {

QString qs(const char* text) {
    return QString::fromUtf8(text);
}

QString colour(const QColor& c) {
    return c.name(QColor::HexArgb);
}

QLabel* textLabel(const QString& text, double points, QFont::Weight weight, const QColor& ink,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(points, weight));
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(colour(ink)));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// The alert is a child of the welcome window, whose dark ground reaches it through the window's
// style sheet while the toolkit would leave its message and button black: it names its own
// ground, ink and button, so it reads whatever it inherits.
void showMarkerWriteFailure(QWidget& parent) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tolvin"),
                    qs(OnboardingCopy::kMarkerWriteFailure), QMessageBox::NoButton, &parent);
    box.setObjectName(QStringLiteral("markerWriteFailureAlert"));
    box.setStyleSheet(QStringLiteral("QMessageBox#markerWriteFailureAlert { background: %1; }"
                                     "QMessageBox#markerWriteFailureAlert QLabel { color: %2; "
                                     "background: transparent; }")
                          .arg(colour(Register::bg0()), colour(Register::t0())));
    auto* ok = new RegisterButton(QStringLiteral("OK"));
    box.addButton(ok, QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.exec();
}

}  // namespace

bool wordmarkFontAvailable() {
    static const bool available = [] {
        if (QFontDatabase::families().contains(qs(BespokeFont::kFontName))) return true;
        const auto path = BespokeFont::resourcePath(RealFileSystem::shared());
        if (!path) {
            std::fprintf(stderr, "%s\n", BespokeFont::kNotFoundMessage);
            return false;
        }
        if (QFontDatabase::addApplicationFont(QString::fromStdString(*path)) < 0) {
            std::fprintf(stderr, "%sthe font file could not be loaded\n",
                         BespokeFont::kRegistrationMessagePrefix);
            return false;
        }
        return QFontDatabase::families().contains(qs(BespokeFont::kFontName));
    }();
    return available;
}

QFont wordmarkFont(double points) {
    if (wordmarkFontAvailable()) {
        QFont font(qs(BespokeFont::kFontName));
        font.setPixelSize(qRound(points));
        return font;
    }
    return systemFont(points, QFont::Black);
}

OnboardingWindowController::OnboardingWindowController(CapabilityManifest capabilities,
                                                       std::function<void()> onComplete,
                                                       Options options)
    : window_(std::make_unique<QWidget>()),
      capabilities_(std::move(capabilities)),
      onComplete_(std::move(onComplete)),
      options_(std::move(options)) {
    if (!options_.terminateApp) options_.terminateApp = [] { QApplication::quit(); };
    if (!options_.now) {
        options_.now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
    }
    if (!options_.writeOnboardingMarker) {
        options_.writeOnboardingMarker = [base = options_.baseDirectory](double now) {
            Paths::writeOnboardingMarker(now, RealFileSystem::shared(), base);
        };
    }
    if (!options_.presentWindow) options_.presentWindow = presentFront;
    if (!options_.presentMarkerWriteFailureAlert) {
        options_.presentMarkerWriteFailureAlert = showMarkerWriteFailure;
    }
    if (!options_.openLegalDocument) options_.openLegalDocument = LegalDocuments::open;

    window_->setWindowTitle(QString());
    window_->setFixedSize(kWidth, kHeight);
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::WindowMinimizeButtonHint);
    window_->setStyleSheet(QStringLiteral("background: %1;").arg(Register::bg0().name()));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    container_ = new QWidget(window_.get());
    container_->setAttribute(Qt::WA_StyledBackground);
    layout->addWidget(container_);
    centreOnScreen(*window_);
    window_->installEventFilter(this);
}

OnboardingWindowController::~OnboardingWindowController() {
    window_->removeEventFilter(this);
}

void OnboardingWindowController::show() {
    if (Paths::isOnboarded(RealFileSystem::shared(), options_.baseDirectory)) return;
    buildWelcomeStep();
    options_.presentWindow(*window_);
}

void OnboardingWindowController::buildWelcomeStep() {
    for (QObject* child : container_->children()) {
        if (child->isWidgetType()) delete child;
    }
    delete container_->layout();
    auto* step = new QWidget(container_);
    step->setGeometry(0, 0, kWidth, kHeight);
    auto* pin = new QVBoxLayout(container_);
    pin->setContentsMargins(0, 0, 0, 0);
    pin->addWidget(step);

    // The decorative first letter, mostly outside the top-right corner.
    QColor faint = Register::t0();
    faint.setAlphaF(0.035);
    auto* letter = new QLabel(QString(QChar(QLatin1Char(OnboardingCopy::kWordmark[0]))), step);
    letter->setFont(wordmarkFont(400));
    letter->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(colour(faint)));
    letter->adjustSize();
    letter->move(kWidth + 90 - letter->width(), -158);
    letter->lower();

    auto* column = new QWidget(step);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* wordmark = new QLabel(qs(OnboardingCopy::kWordmark), column);
    QFont markFont = wordmarkFont(40);
    markFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.02 * 40);
    wordmark->setFont(markFont);
    wordmark->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                                .arg(colour(Register::t0())));
    stack->addWidget(wordmark);
    stack->addSpacing(22);
    stack->addWidget(
        textLabel(qs(OnboardingCopy::kTagline), 15, QFont::Normal, Register::t1(), column));
    stack->addSpacing(10);
    stack->addWidget(
        textLabel(qs(OnboardingCopy::kReads), 15, QFont::Normal, Register::t1(), column));
    stack->addSpacing(5);
    stack->addWidget(
        textLabel(qs(OnboardingCopy::kStaysHere), 15, QFont::Medium, Register::t0(), column));
    stack->addSpacing(34);

    agreeButton_ = new RegisterButton(qs(OnboardingCopy::kAgree), column);
    agreeButton_->setDefault(true);
    agreeButton_->setAutoDefault(true);
    connect(agreeButton_, &QPushButton::clicked, this, &OnboardingWindowController::agree);
    stack->addWidget(agreeButton_, 0, Qt::AlignLeft);
    stack->addSpacing(12);

    auto* consent = new QWidget(column);
    auto* line = new QHBoxLayout(consent);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* lead =
        textLabel(qs(OnboardingCopy::kConsentLead), 11, QFont::Normal, Register::t2(), consent);
    lead->setWordWrap(false);
    line->addWidget(lead, 0, Qt::AlignBaseline);
    termsLink_ = new RegisterLinkButton(qs(OnboardingCopy::kTermsLink), consent);
    connect(termsLink_, &QPushButton::clicked, this, &OnboardingWindowController::openTermsLink);
    line->addWidget(termsLink_, 0, Qt::AlignBaseline);
    auto* join =
        textLabel(qs(OnboardingCopy::kConsentJoin), 11, QFont::Normal, Register::t2(), consent);
    join->setWordWrap(false);
    line->addWidget(join, 0, Qt::AlignBaseline);
    privacyLink_ = new RegisterLinkButton(qs(OnboardingCopy::kPrivacyLink), consent);
    connect(privacyLink_, &QPushButton::clicked, this,
            &OnboardingWindowController::openPrivacyLink);
    line->addWidget(privacyLink_, 0, Qt::AlignBaseline);
    line->addStretch(1);
    stack->addWidget(consent);

    column->setGeometry(56, 96, kWidth - 56 - 24, kHeight - 96 - 48);

    capabilityLabel_ =
        textLabel(QString::fromStdString(OnboardingCopy::capabilityLine(capabilities_)), 11,
                  QFont::Normal, Register::t2(), step);
    capabilityLabel_->setGeometry(56, 0, kWidth - 56 - 24, 0);
    capabilityLabel_->adjustSize();
    capabilityLabel_->setFixedWidth(kWidth - 56 - 24);
    capabilityLabel_->move(56, kHeight - 24 - capabilityLabel_->sizeHint().height());
    agreeButton_->setFocus();
    ringOnAgreeAtActivation_ = true;
}

void OnboardingWindowController::agree() {
    if (hasAgreed_) return;
    consentTimestamp_ = options_.now();
    complete();
}

void OnboardingWindowController::complete() {
    hasAgreed_ = true;
    try {
        options_.writeOnboardingMarker(consentTimestamp_.value_or(options_.now()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvin: could not write the onboarded marker: %s\n", error.what());
        options_.presentMarkerWriteFailureAlert(*window_);
    }
    window_->close();
    if (onComplete_) onComplete_();
}

void OnboardingWindowController::openTermsLink() {
    options_.openLegalDocument(LegalDocument::terms);
}

void OnboardingWindowController::openPrivacyLink() {
    options_.openLegalDocument(LegalDocument::privacy);
}

void OnboardingWindowController::windowWillClose() {
    if (onWindowWillClose) onWindowWillClose();
    if (!hasAgreed_) options_.terminateApp();
}

bool OnboardingWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_.get()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Close:
            windowWillClose();
            break;
        case QEvent::WindowActivate:
            // The window gives "I agree" the keyboard as it opens, and the ring says so: the
            // user sees what Return will do before pressing it.
            if (ringOnAgreeAtActivation_ && agreeButton_ != nullptr) {
                ringOnAgreeAtActivation_ = false;
                agreeButton_->setFocus(Qt::OtherFocusReason);
            }
            break;
        case QEvent::KeyPress: {
            // Return on a link or "I agree" is that control's own (Qt's buttons click on it);
            // only a Return that no control took agrees, as the window's default button.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                agree();
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvin::shellapp
