// The statement and settings windows on a virtual display: sizes, titles, frames kept under
// their names, the statement page drawing the receipt file, and the settings cards following
// the view model. Screenshots go to the build folder for a person to look at.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTest>
#include <QWebEngineView>
#include <filesystem>
#include <set>

#include "app/settings/settings_view_model.h"
#include "app/shell/window_frames.h"
#include "base/files/whole_file.h"
#include "base/json/json_doc.h"
#include "closeout/store/closeout_store.h"
#include "desktop/gui/settings_cards.h"
#include "desktop/gui/settings_window.h"
#include "desktop/gui/statement_window.h"
#include "desktop/gui/widgets/focus_ring.h"
#include "desktop/gui/widgets/window_fit.h"
#include "desktop/program/status_line_setting.h"
#include "meter/receipt/receipt.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace tolvin::shellapp {
namespace {

using testing::evaluate;
using testing::screenshot;
using testing::waitFor;
using ::tolvin::testing::TempDir;

// Base fixture for the window tests. Each test gets a temporary folder of its own, and the window
// frames go to a defaults store inside it, so a frame stored by one test cannot change where a
// window opens in the next.
class WindowTest : public ::testing::Test {
  protected:
    TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in the order of
    // their declaration, not in the order a constructor names them.
    UserDefaults frames_{dir_.str() + "/defaults", WindowFrameStore::kDevSuite};
};

// A receipt of one model, as the program writes it.
void writeReceiptFile(const TempDir& dir) {
    // The single model row repeats the 12 and the 40 of the totals, so the receipt agrees with
    // itself. The fair figure 24.14 is what the fitting test later waits to read on the page as
    // "$24.14".
    Receipt receipt;
    receipt.generated_at = "2026-02-01T10:00:00Z";
    receipt.period = {"2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z"};
    receipt.totals.turns = 12;
    receipt.totals.spent_usd = 40;
    receipt.fair_usd = 24.14;
    receipt.by_model.push_back({"opus", 12, 40});
    dir.write("receipt.json", encodeReceipt(receipt));
}

// Adds the real statement page to the base fixture. A test writes receipt.json, builds a
// controller over it with make(), shows the window, and then reads the drawn page back with
// text().
class StatementWindowTest : public WindowTest {
  protected:
    std::string receiptPath() const { return dir_.str() + "/receipt.json"; }
    // Only the fair figure, the model's name and the time of writing vary; the period and totals
    // stay fixed. A test that rewrites the file therefore knows that a changed figure on the page
    // came from the new receipt.
    void writeReceipt(double fairUSD, const std::string& model,
                      const std::string& generatedAt = "2026-02-01T10:00:00Z") const {
        Receipt receipt;
        receipt.generated_at = generatedAt;
        receipt.period = {"2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z"};
        receipt.totals.turns = 12;
        receipt.totals.spent_usd = 40;
        receipt.fair_usd = fairUSD;
        receipt.by_model.push_back({model, 12, 40});
        dir_.write("receipt.json", encodeReceipt(receipt));
    }
    // Builds a controller over the real page, this test's receipt and this test's frame store. The
    // timeout is a parameter so that a test can make the load fail on purpose by passing 1 ms; the
    // others keep 8 seconds.
    std::unique_ptr<StatementWindowController> make(int timeoutMs = 8000) const {
        StatementWindowController::Options options;
        options.frameDefaults = frames_;
        options.receiptPath = receiptPath();
        options.loadTimeoutMs = timeoutMs;
        return StatementWindowController::create(TOLVIN_STATEMENT_PAGE, options);
    }
    // Runs the script in the page and gives its result as text. When no value comes back the
    // result is an empty string, so a comparison fails instead of the test crashing. Scripts that
    // may give undefined wrap it in String(...), which turns it into the word "undefined" and
    // keeps it apart from a missing answer.
    static QString text(StatementWindowController& c, const char* script) {
        return evaluate(*c.webView()->page(), QString::fromLatin1(script))
            .value_or(QVariant())
            .toString();
    }
};

TEST_F(StatementWindowTest, DrawsTheReceiptAndSendsItAgainOnEveryShow) {
    // The model's name is markup on purpose. If the page put it in as HTML, an img element would
    // appear, its broken source would fire onerror, and window.pwned would be set; the two checks
    // after the figure look for both signs.
    writeReceipt(24.14, "<img src=x onerror=\"window.pwned=1\">opus");
    auto controller = make();
    ASSERT_TRUE(controller);
    auto& window = controller->window();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvin statement"));
    EXPECT_EQ(window.size(), QSize(720, 820));
    EXPECT_EQ(window.minimumSize(), QSize(720, 820));
    controller->show();
    ASSERT_TRUE(waitFor([&] { return controller->pageLoaded(); }));
    EXPECT_EQ(controller->receiptsSent(), 1);
    // A receipt having been sent does not mean it is drawn yet, as the page works in another
    // process. The figure is therefore waited for, and the checks that follow read a page that has
    // already drawn this receipt.
    ASSERT_TRUE(waitFor([&] {
        return text(*controller, "document.getElementById('fair-usd').textContent") == "$24.14";
    }));
    EXPECT_EQ(text(*controller, "String(window.pwned)"), "undefined");
    EXPECT_EQ(text(*controller, "document.querySelectorAll('img').length + ''"), "0");
    screenshot(window, "statement-window");

    // A rewritten receipt reaches the page on the next show, without a reload.
    writeReceipt(5, "haiku");
    // No events run between this show and the two counts after it, so the second receipt has to be
    // sent inside show() itself. The load count staying at 1 proves that the page was kept and
    // only its data was renewed.
    controller->show();
    EXPECT_EQ(controller->receiptsSent(), 2);
    EXPECT_EQ(controller->loadCount(), 1);
    EXPECT_TRUE(waitFor([&] {
        return text(*controller, "document.getElementById('fair-usd').textContent") == "$5.00";
    }));

    // A web address inside the statement goes nowhere.
    evaluate(*controller->webView()->page(),
             QStringLiteral("location.href = 'https://example.com/'; 'sent'"));
    // There is no condition to wait for when something must not happen, so the test gives a
    // navigation half a second to begin and then checks that the page is still a local file and
    // was loaded once.
    testing::settle(500);
    EXPECT_TRUE(controller->webView()->url().isLocalFile())
        << controller->webView()->url().toString().toStdString();
    EXPECT_EQ(controller->loadCount(), 1);

    // The window is asked for far less than its minimum of 720 by 820. Qt holds a resize to the
    // minimum size, so neither side may end up below it.
    window.resize(300, 300);
    EXPECT_GE(window.width(), 720);
    EXPECT_GE(window.height(), 820);
}

TEST_F(StatementWindowTest,
       AnOpenWindowDrawsTheReceiptTheEngineWroteSinceAndAClosedOneReadsNothing) {
    writeReceipt(24.14, "opus");
    auto controller = make();
    controller->show();
    ASSERT_TRUE(waitFor([&] {
        return text(*controller, "document.getElementById('fair-usd').textContent") == "$24.14";
    }));
    screenshot(controller->window(), "statement-before-new-turns");

    // The new time goes with the new figure: "2026-02-01T10:05:00Z" has to come out as "written
    // 2026-02-01 10:05 UTC" at the end of the period line. The window stays open and show() is not
    // called, so the controller has to notice the rewritten file by itself.
    writeReceipt(31.5, "opus", "2026-02-01T10:05:00Z");
    EXPECT_TRUE(waitFor([&] {
        return text(*controller, "document.getElementById('fair-usd').textContent") == "$31.50";
    })) << "drawn without another show";
    EXPECT_TRUE(text(*controller, "document.getElementById('statement-period').textContent")
                    .endsWith(QStringLiteral("written 2026-02-01 10:05 UTC")));
    EXPECT_EQ(controller->loadCount(), 1);
    screenshot(controller->window(), "statement-after-new-turns");
    // The count is taken after the new figure has been drawn and serves as the baseline for both
    // checks below. The wait of twice kReceiptCheckMs plus 500 ms leaves room for a further check
    // of the unchanged file.
    const int sent = controller->receiptsSent();
    testing::settle(2 * StatementWindowController::kReceiptCheckMs + 500);
    EXPECT_EQ(controller->receiptsSent(), sent) << "an unchanged file is not sent again";

    controller->window().close();
    // The file really changes here. If the closed window still looked at it, the new content would
    // be sent and the count would rise above the baseline, which an unchanged file could not show.
    writeReceipt(40, "opus", "2026-02-01T10:10:00Z");
    testing::settle(2 * StatementWindowController::kReceiptCheckMs + 500);
    EXPECT_EQ(controller->receiptsSent(), sent) << "nothing is read for a closed window";
}

// Why the figures leave part of the projects out is said above them, as the desk says it: with
// the root unreadable at the first run there is no receipt, and the line is said all the same;
// a change reaches an open page without another show, and the line goes once all is read.
TEST_F(StatementWindowTest, SaysWhyTheFiguresLeavePartOfTheProjectsOut) {
    const std::string rootProblem = "cannot read /home/me/.claude/projects: Permission denied";
    const std::string leftOut =
        "could not read 1 folder under /home/me/.claude/projects (-srv-app); the figures leave "
        "them out";
    // No receipt is written before this point, so the page has no figures and shows its empty
    // notice while it names the problem.
    auto controller = make();
    ASSERT_TRUE(controller);
    // Set before the window is shown and before the page is known to be loaded, so the controller
    // has to keep the line and hand it over once the page can take it.
    controller->setProjectsRootProblem(rootProblem);
    controller->show();
    ASSERT_TRUE(waitFor([&] { return controller->pageLoaded(); }));
    // A hidden line reads as empty text, so says("") is how the test asks whether the line has
    // gone again.
    const auto says = [&](const std::string& line) {
        return text(*controller,
                    "var p = document.getElementById('statement-problem');"
                    "p.hidden ? '' : p.textContent") == QString::fromStdString(line);
    };
    EXPECT_TRUE(waitFor([&] { return says(rootProblem); }));
    EXPECT_EQ(text(*controller, "String(document.getElementById('statement-empty').hidden)"),
              "false")
        << "no receipt yet";
    screenshot(controller->window(), "statement-projects-root-unreadable");

    // The receipt appears and the reason changes while the window is open. Both have to reach the
    // page without another show() and, as the last check proves, without a second load.
    writeReceipt(24.14, "opus");
    controller->setProjectsRootProblem(leftOut);
    EXPECT_TRUE(waitFor([&] { return says(leftOut); }));
    EXPECT_TRUE(waitFor([&] {
        return text(*controller, "document.getElementById('fair-usd').textContent") == "$24.14";
    }));
    screenshot(controller->window(), "statement-folders-left-out");

    controller->setProjectsRootProblem(std::nullopt);
    EXPECT_TRUE(waitFor([&] { return says(""); }));
    EXPECT_EQ(controller->loadCount(), 1);
}

TEST_F(StatementWindowTest, FrameIsKeptOnCloseAndComesBackInTheNextRun) {
    int closes = 0;
    {
        // The inner scope destroys the first controller before the second one is made, so the
        // second can take its frame only from the stored defaults, as a new run of the program
        // would.
        auto first = make();
        ASSERT_TRUE(first);
        // Runs while the window is closing. By then the frame must already be in the store, so a
        // shell that reacts to the close, for instance by quitting, does not lose it.
        first->onWindowWillClose = [&] {
            ++closes;
            EXPECT_TRUE(WindowFrameStore::load(WindowFrameStore::kStatementWindow, frames_))
                << "stored before the shell hears of the close";
        };
        first->show();
        first->window().move(40, 30);
        testing::settle(100);
        first->window().close();
        EXPECT_FALSE(first->isVisible());
    }
    EXPECT_EQ(closes, 1);
    const auto stored = WindowFrameStore::load(WindowFrameStore::kStatementWindow, frames_);
    ASSERT_TRUE(stored);
    // The position is compared with the stored one and not with 40, 30, so the test does not
    // depend on where the window system really put the first window. The second window is never
    // shown: its frame is set when it is built.
    auto second = make();
    EXPECT_EQ(second->window().geometry(),
              QRect(static_cast<int>(stored->x), static_cast<int>(stored->y), 720, 820));
}

TEST_F(StatementWindowTest, AFileThatIsNoJsonObjectIsNeverSent) {
    // The text is a valid script but no JSON. If the file's content were pasted into the page as
    // code it would set window.pwned, so the test checks that nothing was sent, that the property
    // is missing and that the empty notice shows.
    dir_.write("receipt.json", "window.pwned = 1");
    auto controller = make();
    controller->show();
    ASSERT_TRUE(waitFor([&] { return controller->pageLoaded(); }));
    EXPECT_EQ(controller->receiptsSent(), 0);
    EXPECT_EQ(text(*controller, "String(window.pwned)"), "undefined");
    EXPECT_EQ(text(*controller, "String(document.getElementById('statement-empty').hidden)"),
              "false");
}

TEST_F(StatementWindowTest, AReceiptTooLargeToBeOneIsNeverRead) {
    // A sparse file of a terabyte: no receipt is anywhere near it.
    dir_.write("receipt.json", "");
    // Shifting 1 by 40 gives 1099511627776 bytes. The uintmax_t matters, since shifting a 32-bit
    // int that far is undefined. Growing the file adds no data where sparse files are supported,
    // yet reading it whole would exhaust the memory, so its size has to be looked at first.
    std::filesystem::resize_file(receiptPath(), std::uintmax_t{1} << 40);
    auto controller = make();
    controller->show();
    ASSERT_TRUE(waitFor([&] { return controller->pageLoaded(); }));
    EXPECT_EQ(controller->receiptsSent(), 0);
}

TEST_F(StatementWindowTest, NothingOutsideThePageFolderLoadsEvenThroughALink) {
    // A page of our own in its folder, asking for scripts beside the folder, directly and
    // through a link inside it; only the one inside may run.
    dir_.write("outside.js", "window.outsideRan = 1;");
    dir_.write("page/inside.js", "window.insideRan = 1;");
    // By its path link.js lies inside the page's folder, but it leads to outside.js beside it. A
    // check of the written path alone would let it load; the link has to be resolved first.
    std::filesystem::create_symlink(dir_.str() + "/outside.js", dir_.str() + "/page/link.js");
    dir_.write("page/statement.html",
               "<!doctype html><html><head><script src=\"inside.js\"></script>"
               "<script src=\"../outside.js\"></script><script src=\"link.js\"></script>"
               "</head><body></body></html>");
    // make() is tied to the real page, so the options are filled in here to open the test's own
    // page.
    StatementWindowController::Options options;
    options.frameDefaults = frames_;
    options.receiptPath = receiptPath();
    auto controller =
        StatementWindowController::create(dir_.str() + "/page/statement.html", options);
    ASSERT_TRUE(controller);
    // The window is not shown in this test, so the load has to be started by create() and not by
    // show().
    ASSERT_TRUE(waitFor([&] { return controller->pageLoaded(); }));
    // The inside script having run proves that scripts work on this page at all. Without that, the
    // undefined in the next check could just mean that nothing ran.
    EXPECT_EQ(text(*controller, "String(window.insideRan)"), "1");
    EXPECT_EQ(text(*controller, "String(window.outsideRan)"), "undefined");
}

TEST_F(StatementWindowTest, NoPageNoWindowAndATimedOutLoadStaysFailed) {
    // Both a page that was not found and a path with no file behind it give a null pointer instead
    // of a window, so whoever calls create() has to check what it returns.
    EXPECT_EQ(StatementWindowController::create(std::nullopt, {}), nullptr);
    EXPECT_EQ(StatementWindowController::create(dir_.str() + "/missing.html", {}), nullptr);

    // One millisecond runs out before the page can load, which drives the controller into its
    // failed state even though the page itself is fine.
    auto controller = make(1);
    controller->show();
    ASSERT_TRUE(waitFor([&] { return controller->statementLoadFailed(); }));
    testing::settle(1500);  // the load finishing later changes nothing
    EXPECT_FALSE(controller->pageLoaded());
    // The window keeps its faces in a stacked layout. The cast gives null when the widget in front
    // is not a label, the web view for instance, so the test also proves that the failure text has
    // replaced the page.
    auto* stack = controller->window().findChild<QStackedLayout*>();
    ASSERT_NE(stack, nullptr);
    auto* face = qobject_cast<QLabel*>(stack->currentWidget());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(), QStringLiteral("the statement failed to load."));
    screenshot(controller->window(), "statement-window-failed");
}

// Fixture for the settings window: a closeout store with two haiku records, a defaults store for
// the choices, and a view model whose outside answers come from availability_ and cash_. Tests
// change those two members to play another computer or another kind of account.
class SettingsWindowTest : public WindowTest {
  protected:
    SettingsWindowTest() {
        // The two records carry 30000 and 41001, whose mean is 35500.5. That lies just above the
        // half, so the card must read "about 36K tokens per finish" and not 35K. Both are haiku
        // records, so another chosen model has no mean to show.
        auto state = CloseoutStoreState::fresh("chat-1");
        state.appendCostRecords(
            {CostRecord("haiku", 30000, 0, 1, false, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt),
             CostRecord("haiku", 41001, 0, 1, false, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt)});
        CloseoutStore::save(state, storeBase(), RealFileSystem::shared());
    }
    std::string storeBase() const { return dir_.str() + "/closeout"; }
    // Makes a new view model over the same settings and store on each call. The lambdas hold this
    // fixture and read its members when they are asked, not when the model is made. A change shows
    // only once the model asks again, and no model may outlive the fixture.
    std::shared_ptr<SettingsViewModel> model() {
        SettingsViewModel::Seams seams;
        seams.detectAppleIntelligence = [this] { return availability_; };
        seams.isCashStateProvider = [] { return false; };
        seams.appVersion = "0.1.0-dev";
        seams.statusLine = {dir_.str() + "/claude/settings.json", "/usr/bin/tolvin-statusline",
                            [this] { return cash_; },
                            std::make_shared<ClaudeCodeStatusLineSetting>()};
        return std::make_shared<SettingsViewModel>(settings_, storeBase(), RealFileSystem::shared(),
                                                   seams);
    }

    UserDefaults settings_{dir_.str() + "/defaults", UserDefaults::kStandardDomain};
    // Must be set to "available" before model() is called in a test that needs the engine switch
    // enabled; with the value here the switch stays off and greyed.
    std::string availability_ = "unavailable";
    // Read through the status line's seam only; the other cash provider in model() stays false.
    // Set to true and followed by refresh(), it hides the plan usage card.
    bool cash_ = false;
};

// Run as well on a screen scaled twice (the "scaled" test run), where the statement's own
// minimum is taller than the whole screen.
TEST_F(SettingsWindowTest, EveryWindowFitsTheScreenAndTheStatementDrawsOnIt) {
    // The minimum size is checked along with the current one, since a window whose minimum is
    // larger than the free room could never be brought inside it, whatever size it was given.
    const auto fits = [](QWidget& window) {
        const QSize room = WindowFit::available(window);
        return window.minimumWidth() <= room.width() && window.minimumHeight() <= room.height() &&
               window.width() <= room.width() && window.height() <= room.height();
    };
    SettingsWindowController settings(model(), frames_);
    EXPECT_TRUE(fits(settings.window()));

    writeReceiptFile(dir_);
    StatementWindowController::Options options;
    options.frameDefaults = frames_;
    options.receiptPath = dir_.str() + "/receipt.json";
    auto statement = StatementWindowController::create(TOLVIN_STATEMENT_PAGE, options);
    ASSERT_TRUE(statement);
    QWidget& window = statement->window();
    // Checked before show(), so the window has to be cut to the screen when it is built and not
    // only after it has appeared.
    EXPECT_TRUE(fits(window));
    statement->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitFor([&] { return statement->pageLoaded(); }));
    ASSERT_TRUE(waitFor([&] {
        return evaluate(*statement->webView()->page(),
                        QStringLiteral("document.getElementById('fair-usd').textContent"))
                   .value_or(QVariant())
                   .toString() == QStringLiteral("$24.14");
    }));
    // What the display shows is the page, not a black window.
    ASSERT_TRUE(waitFor(
        [&] {
            // Grabs the screen itself and not the widget, as a widget can have its content ready
            // while the display still shows black. Looking at each 8th pixel both ways is enough:
            // a window of 720 by 820 gives 90 by 103 samples, and one grey above 20 ends the wait.
            // The pause lets frames be drawn between two grabs.
            testing::settle(200);
            const QRect g = window.geometry();
            const QImage shot =
                window.screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
            int lit = 0;
            for (int y = 0; y < shot.height(); y += 8) {
                for (int x = 0; x < shot.width(); x += 8) {
                    if (qGray(shot.pixel(x, y)) > 20) ++lit;
                }
            }
            return lit > 0;
        },
        30000));
    screenshot(window, "statement-window-fitted");
    window.close();
}

TEST_F(SettingsWindowTest, CardsFollowTheViewModelAndRowTapsStoreThePin) {
    SettingsWindowController controller(model(), frames_);
    auto& window = controller.window();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvin settings"));
    EXPECT_EQ(window.size(), QSize(460, 620));
    EXPECT_EQ(window.minimumSize(), QSize(380, 420));
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto& root = controller.rootView();
    ASSERT_EQ(root.modelRows().size(), 5u);
    // The rows stand in a fixed order that the later checks rely on: 0 is the local model alone, 1
    // haiku, 2 sonnet, 3 opus and 4 fable. With nothing stored haiku is selected, and showing that
    // default must not write it to the settings.
    std::vector<bool> selected;
    for (auto* row : root.modelRows()) selected.push_back(row->isSelected());
    EXPECT_EQ(selected, (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(settings_.value(CloudPinPreference::kKey), std::nullopt) << "nothing written yet";
    EXPECT_FALSE(root.engineSwitch()->isEnabled());
    EXPECT_FALSE(root.engineSwitch()->isChecked());
    EXPECT_TRUE(root.switchUnavailable()->isVisible());
    EXPECT_EQ(root.availabilityLine()->text(),
              QStringLiteral("The local model is not available on this computer."));
    EXPECT_EQ(root.meanLine()->text(),
              QStringLiteral("your average so far: about 36K tokens per finish"));
    EXPECT_FALSE(root.updateButton()->isEnabled());
    EXPECT_EQ(root.versionLine()->text(), QStringLiteral("version 0.1.0-dev"));
    screenshot(window, "settings-window");

    // A click stores the choice at once, with no button to confirm it. Choosing the local model
    // alone also takes the mean line away.
    QTest::mouseClick(root.modelRows()[0], Qt::LeftButton);
    EXPECT_EQ(settings_.string(CloudPinPreference::kKey), "apple_intelligence_only");
    EXPECT_TRUE(root.modelRows()[0]->isSelected());
    EXPECT_FALSE(root.modelRows()[1]->isSelected());
    EXPECT_FALSE(root.meanLine()->isVisible()) << "nothing leaves the computer";
    // The fixture holds haiku records only, so choosing opus leaves no record to average, and the
    // line stays hidden instead of showing a figure for the wrong model.
    QTest::mouseClick(root.modelRows()[3], Qt::LeftButton);
    EXPECT_EQ(settings_.string(CloudPinPreference::kKey), "opus");
    EXPECT_FALSE(root.meanLine()->isVisible()) << "no opus record";
    screenshot(window, "settings-window-opus");
}

// Every control takes Tab with the ring showing, and works from the keyboard: the cloud model
// rows as a group of radio buttons, the switch and the buttons with Space and Enter.
TEST_F(SettingsWindowTest, EveryControlWorksFromTheKeyboardWithTheRingShowing) {
    // Installed before the window is made, so the ring can follow the focus from the first Tab on.
    FocusRing::install();
    // Set before the model is built. Qt leaves disabled widgets out of the Tab order, so an
    // unavailable local model would take the switch out of the round that is counted below.
    availability_ = "available";
    SettingsWindowController controller(model(), frames_);
    auto& window = controller.window();
    controller.show();
    // Keyboard focus exists only in the active window, so the test asks for activation and waits
    // for it before it sends a key.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto& root = controller.rootView();

    std::set<QWidget*> reached;
    QWidget* first = nullptr;
    // Walks the Tab order until it is back at the first control. Seven stops are expected, the
    // five rows, the switch and the status line button, so the eighth Tab ends the loop; the limit
    // of 20 only keeps a chain that never closes from running on.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window,
                        Qt::Key_Tab);
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        if (at == first) break;
        if (!first) first = at;
        reached.insert(at);
        ASSERT_NE(FocusRing::shown(), nullptr) << at->metaObject()->className();
        EXPECT_EQ(FocusRing::shown()->parentWidget(), at) << at->metaObject()->className();
    }
    for (auto* row : root.modelRows()) EXPECT_TRUE(reached.contains(row));
    EXPECT_TRUE(reached.contains(root.engineSwitch()));
    EXPECT_TRUE(reached.contains(root.statusLineButton()));
    // The exact count matters as much as the members do: an eighth stop would be a control that
    // takes the focus without being one the test knows of.
    EXPECT_EQ(reached.size(), root.modelRows().size() + 2) << "nothing else, nothing unseen";

    // The rows: the arrows step and choose, Space and Enter choose.
    SettingsCloudModelRow* haiku = root.modelRows()[1];
    haiku->setFocus(Qt::TabFocusReason);
    QTest::keyClick(haiku, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), root.modelRows()[2]);
    EXPECT_TRUE(root.modelRows()[2]->isSelected());
    EXPECT_EQ(settings_.string(CloudPinPreference::kKey), "sonnet");
    // Two steps up lead from sonnet through haiku to the local model. The second key is sent to
    // row 1 because the first one has moved the focus there.
    QTest::keyClick(root.modelRows()[2], Qt::Key_Up);
    QTest::keyClick(root.modelRows()[1], Qt::Key_Up);
    EXPECT_EQ(settings_.string(CloudPinPreference::kKey), "apple_intelligence_only");
    root.modelRows()[3]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(root.modelRows()[3], Qt::Key_Space);
    EXPECT_EQ(settings_.string(CloudPinPreference::kKey), "opus");
    QTest::keyClick(root.modelRows()[4], Qt::Key_Return);
    EXPECT_EQ(settings_.string(CloudPinPreference::kKey), "fable");

    // Enter turns the switch over and Space turns it back, so the test holds whichever way the
    // switch stood at the start.
    const bool on = root.engineSwitch()->isChecked();
    QTest::keyClick(root.engineSwitch(), Qt::Key_Return);
    EXPECT_NE(root.engineSwitch()->isChecked(), on);
    QTest::keyClick(root.engineSwitch(), Qt::Key_Space);
    EXPECT_EQ(root.engineSwitch()->isChecked(), on);
    const QString before = root.statusLineState()->text();
    QTest::keyClick(root.statusLineButton(), Qt::Key_Return);
    EXPECT_NE(root.statusLineState()->text(), before) << "Enter presses the button";
}

TEST_F(SettingsWindowTest, ThePlanUsageCardSetsClaudeCodeUpAndUndoesIt) {
    SettingsWindowController controller(model(), frames_);
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller.window()));
    auto& root = controller.rootView();
    ASSERT_TRUE(root.statusLineCard()->isVisible());
    EXPECT_EQ(root.statusLineState()->text(), QStringLiteral("not set up."));
    EXPECT_EQ(root.statusLineButton()->text(), QStringLiteral("show plan usage in Claude Code"));
    QTest::mouseClick(root.statusLineButton(), Qt::LeftButton);
    // The path is the one model() gives the status line's seam. The file is not there at first,
    // which is why undoing has to remove it whole.
    const std::string settingsPath = dir_.str() + "/claude/settings.json";
    // The command tests that the program is there and can be run before it starts it, so Claude
    // Code gets a quiet, empty result and not an error once the program has been removed.
    EXPECT_EQ(json::parse(*readWholeFile(settingsPath))["statusLine"]["command"],
              "if [ -x '/usr/bin/tolvin-statusline' ]; then exec '/usr/bin/tolvin-statusline'; fi");
    EXPECT_EQ(root.statusLineButton()->text(), QStringLiteral("undo"));
    EXPECT_TRUE(root.statusLineMessage()->isVisible());
    root.findChild<QScrollArea*>()->ensureWidgetVisible(root.statusLineCard());
    screenshot(controller.window(), "settings-window-plan-usage");
    QTest::mouseClick(root.statusLineButton(), Qt::LeftButton);
    EXPECT_FALSE(readWholeFile(settingsPath)) << "the file the card made holds nothing else";

    // The seam's lambda reads this member, but the card goes only when refresh() makes the view
    // ask again.
    cash_ = true;
    root.refresh();
    EXPECT_FALSE(root.statusLineCard()->isVisible()) << "no plan windows for an API key";
}

TEST_F(SettingsWindowTest, TheSwitchTurnsWhereTheLocalModelIsAvailable) {
    availability_ = "available";
    SettingsWindowController controller(model(), frames_);
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller.window()));
    auto* engine = controller.rootView().engineSwitch();
    EXPECT_TRUE(engine->isEnabled());
    EXPECT_TRUE(engine->isChecked());
    EXPECT_FALSE(controller.rootView().switchUnavailable()->isVisible());
    engine->click();
    // The choice is kept as a JSON false and not as a text or a missing value. A missing value
    // means on, as the switch was checked before anything had been stored.
    EXPECT_EQ(settings_.value(SettingsEnginePreference::kKey), json::Json(false));
    EXPECT_FALSE(engine->isChecked());
    screenshot(controller.window(), "settings-window-available");
}

TEST_F(SettingsWindowTest, AStoredFrameOffEveryScreenOpensCentred) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Each text is x, y, width and height. They hold numbers too large for an int, values that are
    // not finite and a place far off any screen. Converting such doubles to int is undefined, so
    // they have to be turned down or bounded first; the window then opens centred and no narrower
    // than its minimum of 380.
    for (const char* stored : {"1e300,nan,460,620", "90000,-90000,460,620", "-inf,0,1e300,620"}) {
        // Written under the key directly and not through the store's own saving, so that values a
        // real window could never have can be tried.
        frames_.set(std::string("tolvin.window_frame.") + WindowFrameStore::kSettingsWindow,
                    json::Json(stored));
        SettingsWindowController controller(model(), frames_);
        EXPECT_EQ(controller.window().geometry().center(), screen.center()) << stored;
        EXPECT_GE(controller.window().width(), 380) << stored;
    }
}

TEST_F(SettingsWindowTest, AFrameHeldToASmallerScreenOpensAtTheDefaultSize) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* stored;
        bool restoredAsIs;
    };
    // 460 by 464 is all a 1366x768 screen at 1.5 left the window; 440 by 560 is a user's choice.
    for (const Case& c : {Case{"60,70,460,464", false}, Case{"60,70,460,300", false},
                          Case{"60,70,440,560", true}}) {
        frames_.set(std::string("tolvin.window_frame.") + WindowFrameStore::kSettingsWindow,
                    json::Json(c.stored));
        SettingsWindowController controller(model(), frames_);
        const QRect opened = controller.window().geometry();
        if (c.restoredAsIs) {
            EXPECT_EQ(opened, QRect(60, 70, 440, 560)) << c.stored;
        } else {
            EXPECT_EQ(opened.size(), QSize(SettingsWindowController::kWidth,
                                           SettingsWindowController::kHeight))
                << c.stored;
            EXPECT_EQ(opened.center(), screen.center()) << c.stored;
        }
    }
}

TEST_F(SettingsWindowTest, FrameIsKeptOnMoveAndClose) {
    {
        SettingsWindowController controller(model(), frames_);
        int closes = 0;
        controller.onWindowWillClose = [&] { ++closes; };
        controller.show();
        // Both sides lie above the minimum of 380 by 420, so the size is taken as given and can be
        // compared exactly after it is stored.
        controller.window().setGeometry(60, 70, 500, 640);
        // The frame has to be stored before the window closes. Otherwise a program that ends
        // without closing its windows would lose the last move.
        ASSERT_TRUE(waitFor([&] {
            return WindowFrameStore::load(WindowFrameStore::kSettingsWindow, frames_).has_value();
        })) << "stored once the move settles";
        controller.window().close();
        EXPECT_EQ(closes, 1);
    }
    const auto stored = WindowFrameStore::load(WindowFrameStore::kSettingsWindow, frames_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 500);
    EXPECT_EQ(stored->height, 640);
    // A second controller over the same defaults has to open at 500 by 640, which proves that the
    // stored frame is read back and not only written.
    SettingsWindowController again(model(), frames_);
    EXPECT_EQ(again.window().size(), QSize(500, 640));
}

}  // namespace
}  // namespace tolvin::shellapp
