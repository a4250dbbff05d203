// The onboarding and legal windows on a virtual display: exact words, the capability line,
// consent writing the marker, closing without consent quitting (the quit is the test's), the
// links, and the legal documents rendered into one read-only window. Screenshots go to the
// build folder for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/shell/about_info.h"
#include "app/shell/markers.h"
#include "app/shell/paths.h"
#include "base/files/whole_file.h"
#include "desktop/gui/about_panel.h"
#include "desktop/gui/legal_window.h"
#include "desktop/gui/onboarding_window.h"
#include "desktop/gui/widgets/focus_ring.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/register_controls.h"
#include "desktop/gui/widgets/window_keys.h"
#include "paint_over_window.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace tolvin::shellapp {
namespace {

using testing::screenshot;
using testing::waitFor;
using ::tolvin::testing::TempDir;

CapabilityManifest capabilities() {
    CapabilityManifest manifest;
    manifest.chip = "AMD Ryzen 7 7840U w/ Radeon 780M Graphics";
    manifest.memory_gb = 17.9;
    manifest.apple_intelligence = "available";
    return manifest;
}

class OnboardingWindowTest : public ::testing::Test {
  protected:
    std::unique_ptr<OnboardingWindowController> make() {
        OnboardingWindowController::Options options;
        options.baseDirectory = dir_.str();
        options.terminateApp = [this] { ++terminations_; };
        options.openLegalDocument = [this](LegalDocument document) { opened_.push_back(document); };
        if (!realAlert_) {
            options.presentMarkerWriteFailureAlert = [this](QWidget&) { ++alerts_; };
        }
        options.now = [] { return 1767225600.0; };  // 2026-01-01T00:00:00Z
        if (failMarkerWrite_) {
            options.writeOnboardingMarker = [](double) { throw std::runtime_error("disk full"); };
        }
        auto controller = std::make_unique<OnboardingWindowController>(
            capabilities(), [this] { ++completions_; }, options);
        controller->onWindowWillClose = [this] { ++closes_; };
        return controller;
    }
    std::string markerPath() const { return Paths::onboardedMarkerPath(dir_.str()); }
    std::vector<QString> labelTexts(QWidget& window) const {
        std::vector<QString> texts;
        for (auto* label : window.findChildren<QLabel*>()) texts.push_back(label->text());
        return texts;
    }

    TempDir dir_;
    bool failMarkerWrite_ = false;
    // The application's own alert, modal, in place of the counting stand-in.
    bool realAlert_ = false;
    int terminations_ = 0, completions_ = 0, closes_ = 0, alerts_ = 0;
    std::vector<LegalDocument> opened_;
};

TEST_F(OnboardingWindowTest, ShowsTheWelcomeAndReturnAgrees) {
    auto controller = make();
    auto& window = controller->window();
    EXPECT_EQ(window.size(), QSize(640, 420));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
    EXPECT_TRUE(window.windowTitle().isEmpty());
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto texts = labelTexts(window);
    for (const char* expected :
         {"tolvin", "your computer works free. Claude doesn't. tolvin keeps score.",
          "reads your Claude Code history.", "your data never leaves this computer.",
          "by continuing you agree to the ", " and ",
          "your computer: AMD Ryzen 7 7840U w/ Radeon 780M Graphics . 18GB . the local model "
          "available"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), QString::fromUtf8(expected)), texts.end())
            << expected;
    }
    EXPECT_EQ(controller->agreeButton()->text(), QStringLiteral("I agree"));
    EXPECT_EQ(controller->termsLink()->text(), QStringLiteral("terms"));
    EXPECT_EQ(controller->privacyLink()->text(), QStringLiteral("privacy policy"));
    const QRect capability = controller->capabilityLabel()->geometry();
    EXPECT_EQ(capability.x(), 56);
    EXPECT_EQ(420 - capability.bottom() - 1, 24);
    screenshot(window, "onboarding-window");

    // The links open the legal window and leave this one open.
    controller->termsLink()->click();
    controller->privacyLink()->click();
    EXPECT_EQ(opened_, (std::vector<LegalDocument>{LegalDocument::terms, LegalDocument::privacy}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(Paths::isOnboarded(RealFileSystem::shared(), dir_.str()));

    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(controller->hasAgreed());
    EXPECT_EQ(readWholeFile(markerPath()), "onboarded_at=2026-01-01T00:00:00Z\n");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(terminations_, 0) << "closing as part of agreeing does not quit";
}

// Tab goes round "I agree" and the two links with the ring showing on each; Space follows a
// link and leaves the window open.
TEST_F(OnboardingWindowTest, TheLinksAndIAgreeTakeTheKeyboardWithTheRing) {
    FocusRing::install();
    auto controller = make();
    auto& window = controller->window();
    controller->show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    std::vector<QWidget*> reached;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window,
                        Qt::Key_Tab);
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        reached.push_back(at);
        ASSERT_NE(FocusRing::shown(), nullptr);
        EXPECT_EQ(FocusRing::shown()->parentWidget(), at);
    }
    std::sort(reached.begin(), reached.end());
    std::vector<QWidget*> all{controller->agreeButton(), controller->termsLink(),
                              controller->privacyLink()};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(reached, all);

    QTest::keyClick(controller->termsLink(), Qt::Key_Space);
    QTest::keyClick(controller->privacyLink(), Qt::Key_Space);
    EXPECT_EQ(opened_, (std::vector<LegalDocument>{LegalDocument::terms, LegalDocument::privacy}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(controller->hasAgreed());
}

// Return and Enter act on the control that has the keyboard: on a link they open its document
// and give no consent; "I agree", which has the keyboard and the ring as the window opens,
// consents. Keys only.
TEST_F(OnboardingWindowTest, ReturnOnALinkOpensItsDocumentAndOnlyIAgreeConsents) {
    FocusRing::install();
    auto controller = make();
    auto& window = controller->window();
    controller->show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(waitFor([&] { return FocusRing::shown() != nullptr; }, 2000))
        << "the default button shows its ring as the window opens";
    EXPECT_EQ(FocusRing::shown()->parentWidget(), controller->agreeButton());
    EXPECT_EQ(QApplication::focusWidget(), controller->agreeButton());

    const std::map<QWidget*, LegalDocument> links{
        {controller->termsLink(), LegalDocument::terms},
        {controller->privacyLink(), LegalDocument::privacy}};
    int linksPressed = 0;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        for (int tabs = 0; tabs < 3; ++tabs) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* at = QApplication::focusWidget();
            const auto link = links.find(at);
            if (link == links.end()) continue;
            opened_.clear();
            ++linksPressed;
            QTest::keyClick(at, key);
            EXPECT_EQ(opened_, std::vector<LegalDocument>{link->second});
            EXPECT_FALSE(controller->hasAgreed());
            EXPECT_FALSE(Paths::isOnboarded(RealFileSystem::shared(), dir_.str()));
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(completions_, 0);
        }
    }
    EXPECT_EQ(linksPressed, 4) << "Tab reached each link once a round";

    while (QApplication::focusWidget() != controller->agreeButton()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    opened_.clear();
    QTest::keyClick(controller->agreeButton(), Qt::Key_Return);
    EXPECT_TRUE(controller->hasAgreed());
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(readWholeFile(markerPath()), "onboarded_at=2026-01-01T00:00:00Z\n");
    EXPECT_EQ(completions_, 1);
}

TEST_F(OnboardingWindowTest, ClosingWithoutAgreeingQuits) {
    auto controller = make();
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->window()));
    controller->window().close();
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(completions_, 0);
    EXPECT_FALSE(Paths::isOnboarded(RealFileSystem::shared(), dir_.str()));
}

TEST_F(OnboardingWindowTest, AnOnboardedComputerSeesNothing) {
    Paths::writeOnboardingMarker(1767225600.0, RealFileSystem::shared(), dir_.str());
    auto controller = make();
    controller->show();
    testing::settle(200);
    EXPECT_FALSE(controller->window().isVisible());
    EXPECT_EQ(completions_ + terminations_ + closes_, 0);
}

TEST_F(OnboardingWindowTest, AMarkerThatCannotBeWrittenWarnsOnceAndGoesOn) {
    failMarkerWrite_ = true;
    auto controller = make();
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->window()));
    controller->agreeButton()->click();
    EXPECT_EQ(alerts_, 1);
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(terminations_, 0);
    EXPECT_FALSE(controller->window().isVisible());
}

// The alert sits over the dark welcome window: its message and its button must read there, as
// the display shows them, at the accessibility guidelines' 4.5:1 for body text at least.
TEST_F(OnboardingWindowTest, TheMarkerFailureAlertReadsOverTheWelcome) {
    failMarkerWrite_ = true;
    realAlert_ = true;
    auto controller = make();
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->window()));

    QString message;
    std::optional<double> messageContrast;
    std::vector<std::pair<QString, double>> buttonContrasts;
    // The alert runs its own event loop: it is looked at from a timer inside it, then dismissed.
    QElapsedTimer sinceAgreed;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (alert == nullptr || !QTest::qWaitForWindowExposed(alert)) {
            // Never left waiting on a modal window that is not the alert.
            if (sinceAgreed.elapsed() > 10000) {
                poll.stop();
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            }
            return;
        }
        poll.stop();
        testing::settle(500);
        const auto onScreen = [](const QWidget* widget) {
            return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        };
        if (const auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            message = label->text();
            messageContrast = testing::textContrastOnScreen(onScreen(label));
        }
        for (const QAbstractButton* button : alert->buttons()) {
            buttonContrasts.emplace_back(button->text(),
                                         testing::textContrastOnScreen(onScreen(button)));
        }
        screenshot(*alert, "onboarding-marker-failure-alert");
        alert->done(QMessageBox::Ok);
    });
    sinceAgreed.start();
    poll.start();
    controller->agreeButton()->click();

    EXPECT_EQ(message, QStringLiteral("Tolvin couldn't save its setup marker; onboarding will "
                                      "repeat next launch"));
    ASSERT_TRUE(messageContrast.has_value()) << "no alert came up";
    EXPECT_GE(*messageContrast, 4.5) << "the message against the alert's ground";
    ASSERT_EQ(buttonContrasts.size(), 1u);
    EXPECT_EQ(buttonContrasts[0].first, QStringLiteral("OK"));
    EXPECT_GE(buttonContrasts[0].second, 4.5) << "the button's title against its fill";
    EXPECT_EQ(completions_, 1) << "the agreement goes on";
    EXPECT_FALSE(controller->window().isVisible());
}

class LegalWindowTest : public ::testing::Test {
  protected:
    std::map<LegalDocument, std::optional<std::string>> documents_{
        {LegalDocument::terms, "# Terms\n\nA *first* and **second** word.\n\n1. one\n2. two\n"},
        {LegalDocument::privacy, "# Privacy\n\n- kept here\n- never sent\n"}};
    int loads_ = 0;
    LegalWindowController make() {
        return LegalWindowController([this](LegalDocument document) {
            ++loads_;
            return documents_[document];
        });
    }
};

TEST_F(LegalWindowTest, OneWindowSwitchesBetweenTheDocuments) {
    auto controller = make();
    auto& window = controller.window();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvin"));
    EXPECT_EQ(window.size(), QSize(640, 720));
    EXPECT_EQ(window.minimumSize(), QSize(480, 360));
    EXPECT_TRUE(controller.textView().isReadOnly());

    controller.show(LegalDocument::terms);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvin Terms of Use"));
    EXPECT_EQ(controller.textView().toPlainText(),
              QStringLiteral("Terms\nA first and second word.\n1.\u2002one\n2.\u2002two"));
    EXPECT_FALSE(controller.lastRenderFailed());
    screenshot(window, "legal-window-fixture");

    documents_[LegalDocument::terms] = "# Terms, again\n";
    controller.show(LegalDocument::privacy);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvin Privacy Policy"));
    EXPECT_EQ(controller.textView().toPlainText(),
              QStringLiteral("Privacy\n\u2022\u2002kept here\n\u2022\u2002never sent"));
    controller.show(LegalDocument::terms);
    EXPECT_EQ(controller.textView().toPlainText(), QStringLiteral("Terms, again")) << "read afresh";
    EXPECT_EQ(loads_, 3);
}

TEST_F(LegalWindowTest, EscEnterAndCtrlWCloseAndCtrlQQuits) {
    auto controller = make();
    QWidget& window = controller.window();
    int quits = 0;
    WindowKeys::setQuit([&quits] { ++quits; });
    const std::pair<Qt::Key, Qt::KeyboardModifiers> closers[] = {
        {Qt::Key_Escape, Qt::NoModifier},
        {Qt::Key_Return, Qt::NoModifier},
        {Qt::Key_W, Qt::ControlModifier},
    };
    for (const auto& [key, modifiers] : closers) {
        controller.show(LegalDocument::terms);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        EXPECT_FALSE(window.isVisible()) << key;
    }
    controller.show(LegalDocument::privacy);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    WindowKeys::setQuit(nullptr);
    window.close();
}

TEST(AboutPanelKeysTest, EnterOrEscClosesThePanel) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        AboutPanelWindow& panel = AboutPanelWindow::showShared();
        panel.window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel.window()));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &panel.window(),
                        key);
        EXPECT_FALSE(panel.window().isVisible()) << key;
    }
}

TEST_F(LegalWindowTest, AMissingDocumentShowsItsFailureAndAnEmptyOneAnEmptyPage) {
    documents_[LegalDocument::privacy] = std::nullopt;
    documents_[LegalDocument::terms] = "";
    auto controller = make();
    controller.show(LegalDocument::privacy);
    EXPECT_TRUE(controller.lastRenderFailed());
    EXPECT_EQ(controller.textView().toPlainText(),
              QStringLiteral("the privacy policy failed to load."));
    EXPECT_EQ(controller.window().windowTitle(), QStringLiteral("Tolvin Privacy Policy"));
    controller.show(LegalDocument::terms);
    EXPECT_FALSE(controller.lastRenderFailed());
    EXPECT_TRUE(controller.textView().toPlainText().isEmpty());
}

TEST(LegalDocumentsWindow, TheSharedWindowShowsTheShippedDocuments) {
    LegalDocuments::open(LegalDocument::terms);
    auto* shared = LegalDocuments::shared();
    ASSERT_NE(shared, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shared->window()));
    EXPECT_FALSE(shared->lastRenderFailed());
    EXPECT_TRUE(shared->textView().toPlainText().startsWith(QStringLiteral("Terms of Use\n")));
    screenshot(shared->window(), "legal-window-terms");
    LegalDocuments::open(LegalDocument::privacy);
    EXPECT_EQ(LegalDocuments::shared(), shared) << "never a second window";
    EXPECT_EQ(shared->window().windowTitle(), QStringLiteral("Tolvin Privacy Policy"));
    screenshot(shared->window(), "legal-window-privacy");
    shared->window().close();
}

TEST(AboutPanelWindowTest, ShowsTheVersionOverTheCreditsInOnePanel) {
    AboutPanelWindow& panel = AboutPanelWindow::showShared();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.window()));
    // What the screen shows of it, not what the panel would draw: a panel that never painted
    // shows whatever was behind it, one colour on an empty screen.
    QTest::qWait(500);
    const QImage onScreen = QGuiApplication::primaryScreen()
                                ->grabWindow(panel.window().winId())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(onScreen.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < onScreen.height(); y += 2) {
        for (int x = 0; x < onScreen.width(); x += 2) colours.insert(onScreen.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8) << "the panel painted on its first show";
    EXPECT_EQ(onScreen.pixelColor(4, 4).rgb(), Register::bg0().rgb())
        << "its own ground, not what was behind it";
    QStringList texts;
    for (const QLabel* label : panel.window().findChildren<QLabel*>()) texts << label->text();
    const auto credits = AboutPanel::credits(wordmarkFontAvailable());
    QStringList expected{
        QString::fromStdString(credits[0].text),
        QStringLiteral("tolvin ") +
            QString::fromStdString(AboutInfo::version(BuildInfo::ofThisBuild())),
        QString::fromStdString(credits[2].text),
    };
    if (credits.size() > 4) expected << QString::fromStdString(credits[4].text);
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(&AboutPanelWindow::showShared(), &panel) << "never a second panel";
    screenshot(panel.window(), "about-panel");
    panel.window().close();
}

// What the display shows where the panel is: the screen's pixels, not the panel's own drawing.
bool theScreenShowsThePanel(const QWidget& window) {
    const QRect g = window.geometry();
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (shown.isNull() || shown.pixelColor(4, 4).rgb() != Register::bg0().rgb()) return false;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixelColor(x, y).rgb() == Register::t0().rgb()) return true;
        }
    }
    return false;
}

TEST(AboutPanelWindowTest, PaintsAgainWhenItsFirstPaintNeverReachedTheScreen) {
    // Its first paint is lost as a compositor loses it: the screen keeps what was behind.
    constexpr std::uint32_t behind = 0x3060c0;
    QElapsedTimer sinceShown;
    sinceShown.start();
    QWidget& window = AboutPanelWindow::showShared().window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    testing::paintOverWindow(window.winId(), behind);
    const bool lostBeforeItSettled = sinceShown.elapsed() < 200;
    ASSERT_FALSE(theScreenShowsThePanel(window)) << "the stand-in hides the panel";
    if (!lostBeforeItSettled) {
        window.close();
        GTEST_SKIP() << "too slow to lose the first paint before the panel settles";
    }
    EXPECT_TRUE(waitFor([&] { return theScreenShowsThePanel(window); }, 5000))
        << "it paints again once it has settled on the screen";
    window.close();
}

}  // namespace
}  // namespace tolvin::shellapp
