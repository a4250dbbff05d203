// The desk under a stream of feeds, as it runs: rows and the detail pane are changed in place,
// so the list and the prompt keep their scroll positions and a selection in the prompt stays;
// a long list scrolls instead of squeezing its rows; the finish button and the detail pane's
// content are never cut, however narrow the pane; a feed that changes nothing shown repaints
// nothing.

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "desk_window_fixture.h"
#include "desktop/gui/desk/desk_board_rail.h"
#include "desktop/gui/desk/desk_detail_pane.h"
#include "desktop/gui/desk/desk_list_pane.h"
#include "desktop/gui/desk/desk_row_view.h"

namespace tolvin::shellapp::testing {
namespace {

// Forty chats, each row with three lines: name, project and age, and a caption.
std::vector<Chat> fortyChats() {
    std::vector<Chat> chats;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "c" + std::to_string(i);
        chats.emplace_back(id, "project-" + std::to_string(i), 90000 + 5000 * i, 120.0 * (i + 1),
                           FeedPromptState{"warming", 10 + i, 300}, i % 3 == 0 ? 95 : 0);
        if (i % 3 != 0) chats.back().nudge.reset();
    }
    return chats;
}

NamesStore::Names namesOf(const std::vector<Chat>& chats) {
    NamesStore::Names names;
    for (const Chat& chat : chats) {
        names[chat.id] = {"chat about " + chat.project, NamesStore::customSource};
    }
    return names;
}

// Counts the paint events of every widget in one window.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget& window) : window_(window) {
        QApplication::instance()->installEventFilter(this);
    }
    ~PaintCounter() override { QApplication::instance()->removeEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->window() == &window_) ++count;
        return false;
    }

  private:
    QWidget& window_;
};

// Whether a label shows its whole text where it stands inside `area`'s viewport.
::testing::AssertionResult shownWhole(QLabel* label, QScrollArea& area) {
    if (!label) return ::testing::AssertionFailure() << "no label";
    const QString text = label->text();
    const bool wide = label->wordWrap()
                          ? label->height() >= label->heightForWidth(label->width())
                          : label->width() >= label->fontMetrics().horizontalAdvance(text);
    const QRect inView(label->mapTo(area.viewport(), QPoint(0, 0)), label->size());
    if (!wide || inView.right() > area.viewport()->width()) {
        return ::testing::AssertionFailure() << text.toStdString() << " is cut";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DeskWindowTest, FortyChatsScrollWithoutOverlapAndFeedsKeepTheRowsAndTheirPlace) {
    const auto chats = fortyChats();
    model().updateNames(namesOf(chats));
    controller->push(feedOf(chats));
    controller->show();
    controller->window().resize(1100, 720);
    refresh();
    DeskListPane& list = *root().listPane();
    const auto rows = list.rowViews();
    ASSERT_EQ(rows.size(), 40u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_GE(rows[i]->height(), DeskRowView::kMinimumHeight);
        EXPECT_GE(rows[i]->height(), rows[i]->layout()->minimumSize().height()) << i;
        if (i > 0) EXPECT_GE(rows[i]->y(), rows[i - 1]->y() + rows[i - 1]->height()) << i;
    }
    QScrollBar* bar = list.scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    EXPECT_TRUE(controller->window().grab().save(screenshotPath(QStringLiteral("desk-40-chats"))));

    // Three feeds: the clock moves, one chat grows, then nothing changes but the time.
    auto next = chats;
    for (int feed = 1; feed <= 3; ++feed) {
        now += 2;
        if (feed == 2) next[5].tokens += 40000;
        controller->push(feedOf(next));
        refresh();
        EXPECT_EQ(list.rowViews(), rows) << "feed " << feed;
        EXPECT_EQ(bar->value(), scrolled) << "feed " << feed;
    }
    EXPECT_EQ(rows[5]->row().contextTokens, next[5].tokens);
    EXPECT_TRUE(rows[5]
                    ->findChild<QLabel*>(QStringLiteral("rowFigure"))
                    ->text()
                    .contains(QStringLiteral("155K")));
}

TEST_F(DeskWindowTest, FeedsThatChangeNothingShownRepaintNothing) {
    const auto chats = fortyChats();
    controller->push(feedOf(chats));
    controller->show();
    controller->window().resize(1100, 720);
    refresh();
    settle(100);
    PaintCounter paints(controller->window());
    // The time moves by seconds: every age still reads the same.
    for (int feed = 1; feed <= 3; ++feed) {
        now += 2;
        controller->push(feedOf(chats));
        refresh();
    }
    EXPECT_EQ(paints.count, 0);
    // A chat that grew is drawn again.
    auto grown = chats;
    grown[0].tokens += 40000;
    controller->push(feedOf(grown));
    refresh();
    EXPECT_GT(paints.count, 0);
}

// A projects folder that cannot be read is said under the header and on the rail, with the
// folder and the cause, from the feed that comes with the problem until one comes without it;
// one that does not exist yet leaves the desk to say "no chats yet" alone.
TEST_F(DeskWindowTest, SaysUnderTheHeaderAndOnTheRailWhileTheProjectsFolderCannotBeRead) {
    build(std::string(TOLVIN_BOARD_PAGE));
    DeskBoardRailController* rail = controller->boardRail();
    ASSERT_NE(rail, nullptr);
    const std::string projects = stores.dir().str() + "/projects";
    controller->push(feedOf({}));
    controller->show();
    controller->window().resize(1100, 720);
    refresh();
    ASSERT_TRUE(waitFor([&] { return rail->renderCount() > 0; }));
    QWebEnginePage& page = *rail->webView()->page();
    const auto railSays = [&] {
        const auto text = evaluate(page, QStringLiteral("var p = document.getElementById("
                                                        "'root-problem'); p.hidden ? '(hidden)' : "
                                                        "p.textContent"));
        return text ? text->toString().toStdString() : std::string();
    };
    QLabel* said = root().rootProblemLabel();
    ASSERT_NE(said, nullptr);
    EXPECT_FALSE(said->isVisible());
    EXPECT_EQ(root().emptyListLabel()->text(), QStringLiteral("no chats yet"));

    const std::string problem = "cannot read " + projects + ": Not a directory";
    controller->push(feedOf({}), problem);
    refresh();
    EXPECT_TRUE(said->isVisible());
    EXPECT_EQ(said->text().toStdString(), problem);
    EXPECT_LT(said->mapTo(&controller->window(), QPoint(0, 0)).y(),
              root().emptyListLabel()->mapTo(&controller->window(), QPoint(0, 0)).y())
        << "above the list";
    EXPECT_TRUE(waitFor([&] { return railSays() == said->text().toStdString(); })) << railSays();
    settle(300);
    EXPECT_TRUE(controller->window().grab().save(
        screenshotPath(QStringLiteral("desk-projects-folder-unreadable"))));

    controller->push(feedOf({}));
    refresh();
    EXPECT_FALSE(said->isVisible());
    EXPECT_TRUE(waitFor([&] { return railSays() == "(hidden)"; })) << railSays();
}

// While no feed is read (a restart of the computer with the projects folder away: the engine
// writes none) the rail shows the kept receipt's lifetime spend beside why, or no figure when no
// receipt is kept, and none as a zero; the first feed brings its own figures.
TEST_F(DeskWindowTest, WithoutAFeedTheRailShowsTheKeptReceiptsFiguresOrNoneBesideWhy) {
    build(std::string(TOLVIN_BOARD_PAGE));
    DeskBoardRailController* rail = controller->boardRail();
    ASSERT_NE(rail, nullptr);
    const std::string problem =
        "cannot read " + stores.dir().str() + "/projects: No such file or directory";
    ReceiptTotals kept;
    kept.spent_usd = 53.93;
    kept.sessions = 9;
    controller->push(std::nullopt, problem, kept);
    controller->show();
    controller->window().resize(1100, 720);
    refresh();
    QWebEnginePage& page = *rail->webView()->page();
    const auto railSays = [&] {
        const auto text = evaluate(
            page, QStringLiteral(
                      "['root-problem', 'today-avoidable', 'today-spent', 'odometer-spent', "
                      "'ledger-lifetime'].map(function (id) { var e = document.getElementById(id);"
                      " return e.hidden ? '(hidden)' : e.textContent; }).join(' | ')"));
        return text ? text->toString().toStdString() : std::string();
    };
    const std::string dash = "\u2014";
    EXPECT_TRUE(waitFor([&] {
        return railSays() == problem + " | " + dash + " | " + dash + " | $53.93 | " + dash;
    })) << railSays();
    EXPECT_EQ(root().rootProblemLabel()->text().toStdString(), problem);
    settle(300);
    EXPECT_TRUE(controller->window().grab().save(
        screenshotPath(QStringLiteral("desk-without-feed-kept-receipt"))));

    controller->push(std::nullopt, problem, std::nullopt);
    EXPECT_TRUE(waitFor([&] {
        return railSays() == problem + " | " + dash + " | " + dash + " | " + dash + " | " + dash;
    })) << railSays();

    controller->push(feedOf({}));
    EXPECT_TRUE(waitFor([&] { return railSays() == "(hidden) | $0.00 | $0.00 | $0.00 | $0.00"; }))
        << railSays();
}

TEST_F(DeskWindowTest, AFeedThatCameAsTheDeskClosedIsDrawnWhenItShowsAgain) {
    const auto chats = fortyChats();
    controller->push(feedOf(chats));
    controller->show();
    refresh();
    DeskRowView* first = root().listPane()->rowViews().front();
    const auto figure = [first] {
        return first->findChild<QLabel*>(QStringLiteral("rowFigure"))->text();
    };
    ASSERT_TRUE(figure().contains(QStringLiteral("90K")));
    auto grown = chats;
    grown[0].tokens += 40000;
    controller->push(feedOf(grown));
    controller->window().close();
    settle(50);
    EXPECT_TRUE(figure().contains(QStringLiteral("90K"))) << "drawn while closed";
    controller->show();
    settle(50);
    EXPECT_TRUE(figure().contains(QStringLiteral("130K")));
}

TEST_F(DeskWindowTest, ALongPromptKeepsItsScrollAndSelectionAcrossFeeds) {
    std::string summary;
    for (int i = 0; i < 40; ++i) summary += "step " + std::to_string(i) + " moved a table.\n";
    addTranscript("a1", {"migrate the store", "done"});
    addPrompt("a1", {summary});
    std::vector<Chat> chats{{"a1", "store", 200000, 300, FeedPromptState{"ready", {}, {}}},
                            {"b1", "other", 90000, 900}};
    controller->push(feedOf(chats));
    model().select("a1");
    controller->show();
    controller->window().resize(1100, 720);
    refresh();
    ASSERT_TRUE(model().readyPromptText("a1")) << "the store gives a prompt";
    auto* box = find<QScrollArea>("promptBox");
    ASSERT_NE(box, nullptr);
    auto* text = qobject_cast<QLabel*>(box->widget());
    ASSERT_NE(text, nullptr);
    QScrollBar* boxBar = box->verticalScrollBar();
    ASSERT_GT(boxBar->maximum(), 0) << "the prompt is longer than its box";
    boxBar->setValue(boxBar->maximum() / 2);
    text->setSelection(10, 40);
    QScrollBar* paneBar = root().detailPane()->scrollArea()->verticalScrollBar();
    paneBar->setValue(paneBar->maximum() / 3);
    const int boxScrolled = boxBar->value();
    const int paneScrolled = paneBar->value();
    const QString selected = text->selectedText();
    ASSERT_EQ(selected.size(), 40);

    for (int feed = 1; feed <= 3; ++feed) {
        now += 2;
        chats[0].tokens += 1000 * feed;  // the head's figures change, the prompt does not
        chats[0].ageSeconds = 2;
        controller->push(feedOf(chats));
        refresh();
        ASSERT_EQ(find<QScrollArea>("promptBox"), box) << "feed " << feed;
        EXPECT_EQ(boxBar->value(), boxScrolled) << "feed " << feed;
        EXPECT_EQ(text->selectedText(), selected) << "feed " << feed;
        EXPECT_EQ(paneBar->value(), paneScrolled) << "feed " << feed;
    }
    EXPECT_TRUE(labelText("detailFigure").contains(QStringLiteral("206K")));
    EXPECT_TRUE(controller->window().grab().save(
        screenshotPath(QStringLiteral("desk-long-prompt-after-three-feeds"))));
}

class DeskNarrowPaneTest : public DeskWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeskNarrowPaneTest, FinishButtonAndDetailContentShowWhole) {
    const int width = GetParam();
    build(std::string(TOLVIN_BOARD_PAGE));
    std::vector<std::string> turns;
    for (int i = 0; i < 6; ++i) turns.push_back("turn " + std::to_string(i) + " of the build");
    addTranscript("d1", turns);
    addPrompt("d1", {"half way"});
    controller->push(feedOf({{"d1", "warm", 300000, 300, FeedPromptState{"warming", 37, 600}}}));
    model().updateNames({{"d1", {"the nightly build", NamesStore::customSource}}});
    model().select("d1");
    controller->show();
    controller->window().resize(width, 720);
    refresh();
    ASSERT_TRUE(root().railShown());
    QScrollArea& pane = *root().detailPane()->scrollArea();
    auto* finish = find<QPushButton>("finishButton");
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(shownWhole(finish->findChild<QLabel*>("finishLabel"), pane));
    if (auto* clause = finish->findChild<QLabel*>("finishClause")) {
        EXPECT_TRUE(shownWhole(clause, pane));
    }
    EXPECT_TRUE(controller->window().grab().save(
        screenshotPath(QStringLiteral("desk-finish-%1").arg(width))));

    // The divider at its limit still leaves the detail pane room for its content.
    root().dividerMoved(2000);
    root().dividerReleased(2000);
    refresh();
    EXPECT_LE(pane.widget()->width(), pane.viewport()->width());

    EXPECT_GE(root().detailPane()->width(), root().listWidth() - 1);
    EXPECT_TRUE(
        shownWhole(find<QPushButton>("finishButton")->findChild<QLabel*>("finishLabel"), pane));
    EXPECT_TRUE(controller->window().grab().save(
        screenshotPath(QStringLiteral("desk-divider-limit-%1").arg(width))));
}

INSTANTIATE_TEST_SUITE_P(RailWidths, DeskNarrowPaneTest, ::testing::Values(1000, 1100));

}  // namespace
}  // namespace tolvin::shellapp::testing
