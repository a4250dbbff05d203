// The detail pane on a real display: the ready prompt copied to the clipboard with its wash,
// a fresh chat, preparing a chat and finishing one with fake seams, the reader, and the rail.

#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "desk_window_fixture.h"
#include "desktop/gui/desk/desk_board_rail.h"
#include "desktop/gui/desk/desk_detail_pane.h"
#include "desktop/gui/desk/desk_widgets.h"

namespace tolvin::shellapp::testing {
namespace {

// The two empty fields belong to warming chats, which fill them with numbers such as 37 and 600,
// the first drawn as "37%". A ready chat has neither.
const FeedPromptState kReady{"ready", {}, {}};

// The transcript and the prompt go into the stores before the feed is pushed and the chat
// selected. The fixture's refresh then draws the pane, so widgets are looked up only after it.
TEST_F(DeskWindowTest, CopyPutsThePromptOnTheClipboardAndWashesForAMoment) {
    addTranscript("a1", {"fix the parser", "done"});
    addPrompt("a1", {"the parser now keeps line ends"});
    // The numbers after the project are the chat's context tokens and its age in seconds: 90000
    // tokens, 300 seconds.
    controller->push(feedOf({{"a1", "zeta", 90000, 300, kReady}}));
    model().select("a1");
    controller->show();
    refresh();
    auto* copy = find<QPushButton>("copyPromptButton");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), QStringLiteral("copy prompt"));
    // Emptied first, so text left on the clipboard by something else cannot pass for the copied
    // prompt.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    refresh();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.toStdString(), *model().readyPromptText("a1"));
    EXPECT_TRUE(copied.contains(QStringLiteral("the parser now keeps line ends")));
    EXPECT_EQ(find<QPushButton>("copyPromptButton")->text(), QStringLiteral("copied"));
    EXPECT_EQ(model().lastCopiedSessionId(), "a1");
    // A second copy inside the wash does not make it last longer.
    settle(700);
    // The waits add up to kCopyWashMs + 150 from the first click but only kCopyWashMs - 550 from
    // this one. Had this click restarted the wash, the button would still read "copied" below. The
    // sum works only while kCopyWashMs is above 700, or this click would fall outside the wash.
    QTest::mouseClick(find<QPushButton>("copyPromptButton"), Qt::LeftButton);
    settle(DeskDetailPane::kCopyWashMs - 700 + 150);
    EXPECT_EQ(find<QPushButton>("copyPromptButton")->text(), QStringLiteral("copy prompt"));

    // The terminal is a fake that records its calls, so the click is judged by the one call it
    // leaves and by the folder that call names, which is the chat's own.
    QTest::mouseClick(find<QPushButton>("freshChatButton"), Qt::LeftButton);
    ASSERT_EQ(terminal->calls.size(), 1u);
    EXPECT_EQ(terminal->calls[0].cwd, "/work/a1");
}

TEST_F(DeskWindowTest, PrepareShowsItsButtonOnceAvailableThenRunsToReady) {
    addTranscript("c1", {"hello", "hi"});
    controller->push(feedOf({{"c1", "quiet", 90000, 300, FeedPromptState{"quiet", {}, {}}}}));
    model().select("c1");
    controller->show();
    refresh();
    // Drawing the pane is not enough to offer the button. It appears only after runWork has let
    // the pending work finish, so the same lookup is made on both sides of that call.
    EXPECT_EQ(find<QPushButton>("prepareButton"), nullptr);  // before the check
    runWork();
    auto* prepare = find<QPushButton>("prepareButton");
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(prepare->text(), QStringLiteral("prepare this chat on your computer"));
    // The primer's pass leaves a summary in the store, from which the prompt is built.
    addPrompt("c1", {"greeted"});
    // The click only starts the preparation. The refresh that follows draws the state in between,
    // and the later runWork carries the job through, so swapping the two would miss the
    // "preparing" line.
    QTest::mouseClick(prepare, Qt::LeftButton);
    refresh();
    EXPECT_EQ(labelText("prepareLine"), QStringLiteral("preparing on your computer..."));
    runWork();
    ASSERT_EQ(primer->calls.size(), 1u);
    // The feed pushed above still says "quiet", so the copy button can only come from the finished
    // preparation.
    EXPECT_NE(find<QPushButton>("copyPromptButton"), nullptr);
}

TEST_F(DeskWindowTest, FailedPreparationSaysSoWithoutAButton) {
    addTranscript("c1", {"hello", "hi"});
    // Set before any work runs, yet the button is still offered: the failure shows up only when
    // the preparation is started, not when its availability is checked.
    primer->throws = true;
    controller->push(feedOf({{"c1", "quiet", 90000, 300, FeedPromptState{"quiet", {}, {}}}}));
    model().select("c1");
    controller->show();
    refresh();
    runWork();
    QTest::mouseClick(find<QPushButton>("prepareButton"), Qt::LeftButton);
    runWork();
    EXPECT_EQ(labelText("prepareLine"), QStringLiteral("preparation couldn't start"));
    // The failure line stands in place of the button, so the pane does not offer the same
    // preparation again.
    EXPECT_EQ(find<QPushButton>("prepareButton"), nullptr);
}

TEST_F(DeskWindowTest, WarmingChatFinishesWithTheCloudModel) {
    addTranscript("d1", {"build it", "built"});
    addPrompt("d1", {"half way"});
    // The fake's answer has to be in place before the click, because runWork consumes it. An
    // amount as small as 0.004 is worded as "under 1" in the outcome line rather than given as a
    // figure.
    valve->answer = desk::testing::valveOutcome(DaemonPromptState::ready(), 0.004);
    controller->push(feedOf({{"d1", "warm", 300000, 300, FeedPromptState{"warming", 37, 600}}}));
    model().select("d1");
    controller->show();
    refresh();
    EXPECT_EQ(labelText("warmingPercent"), QStringLiteral("37%"));
    auto* finish = find<QPushButton>("finishButton");
    ASSERT_NE(finish, nullptr);
    // The wording sits in a child label of the button, not in the button's own text, so it is read
    // through findChild.
    EXPECT_EQ(finish->findChild<QLabel*>("finishLabel")->text(),
              QStringLiteral("finish faster with haiku"));
    QTest::mouseClick(finish, Qt::LeftButton);
    refresh();
    // Only the start is compared, which leaves the rest of the running line free to change while
    // the work goes on.
    EXPECT_TRUE(labelText("runningLine").startsWith(QStringLiteral("finishing with haiku")));
    runWork();
    ASSERT_EQ(valve->calls.size(), 1u);
    auto* outcome = find<QWidget>("outcomeLine");
    ASSERT_NE(outcome, nullptr);
    EXPECT_TRUE(outcome->findChild<QLabel*>()->text().startsWith(
        QStringLiteral("finished with haiku. used under 1")));
}

TEST_F(DeskWindowTest, AWarmingChatOffersPrepareAndShowsItsPromptOnceReady) {
    // Warming may never finish by itself for a chat that is mostly tool output: the estimate is
    // what a prepare takes, and the prepare is offered beside the cloud finish.
    addTranscript("f1", {"build it", "built"});
    // The 30 is the estimate behind the clause "prepare takes under a minute" looked for below; 62
    // is the percentage.
    controller->push(feedOf({{"f1", "warm", 300000, 300, FeedPromptState{"warming", 62, 30}}}));
    model().select("f1");
    controller->show();
    refresh();
    runWork();
    bool clauseShown = false;
    // The clause is found by its text among all labels of the window, so the test does not depend
    // on which part of the pane holds it.
    for (const QLabel* label : controller->window().findChildren<QLabel*>()) {
        clauseShown =
            clauseShown || label->text() == QStringLiteral("\u00b7 prepare takes under a minute");
    }
    EXPECT_TRUE(clauseShown);
    EXPECT_NE(find<QPushButton>("finishButton"), nullptr);
    auto* prepare = find<QPushButton>("prepareButton");
    ASSERT_NE(prepare, nullptr);
    // Written before the click, so the summary is already in the store when the preparation ends
    // and the pane looks for a prompt.
    addPrompt("f1", {"mapped to the end"});
    QTest::mouseClick(prepare, Qt::LeftButton);
    refresh();
    EXPECT_EQ(labelText("prepareLine"), QStringLiteral("preparing on your computer..."));
    runWork();
    ASSERT_EQ(primer->calls.size(), 1u);
    // The feed still says warming; the prepared prompt shows at once.
    EXPECT_NE(find<QPushButton>("copyPromptButton"), nullptr);
}

TEST_F(DeskWindowTest, ReaderShowsTheTurnsWithAnchorsCountedFromTheNewest) {
    addTranscript("e1", {"first question", "answer:\n```cpp\nint x = 1;\n```\nthat is all",
                         "second question"});
    // Only the id and the project are given. The reader takes the turns from the transcript, not
    // from the feed.
    controller->push(feedOf({{"e1", "reader"}}));
    model().select("e1");
    controller->show();
    refresh();
    EXPECT_EQ(labelText("depthLine"), QStringLiteral("showing the whole chat, 3 turns"));
    EXPECT_EQ(find<QPushButton>("readEarlierButton"), nullptr);
    // Three turns give the anchors turn-0 to turn-2, with turn-0 the newest. Finding both ends
    // shows that the whole chat was laid out.
    EXPECT_NE(find<QWidget>("turn-0"), nullptr);
    EXPECT_NE(find<QWidget>("turn-2"), nullptr);
    auto* code = find<QLabel>("codePart");
    ASSERT_NE(code, nullptr);
    // The code part keeps the language tag as its first line and drops both fences along with the
    // newline before the closing one.
    EXPECT_EQ(code->text(), QStringLiteral("cpp\nint x = 1;"));
}

TEST_F(DeskWindowTest, AnUnbrokenTitleOfTenKilobytesIsElidedInsideThePane) {
    addTranscript("t1", {"fix the parser", "done"});
    controller->push(feedOf({{"t1", "parser"}}));
    model().updateNames({{"t1", NamesStore::Entry{"the parser", "custom"}}});
    model().select("t1");
    controller->show();
    controller->window().resize(1100, 720);
    refresh();
    auto* scroll = root().detailPane()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The widths are taken with a short title at a fixed window size. The long one is judged
    // against them, so the test needs no pixel figures of its own.
    const int paneWidth = root().detailPane()->width();
    const int pageWidth = scroll->widget()->width();
    const int windowMinimum = controller->window().minimumSizeHint().width();

    // The title, and a project as long, unbroken.
    const QString huge(10240, QLatin1Char('x'));
    // With no place to break, a plain label would ask for the width of all 10240 characters and
    // pass that demand up to the page and the window.
    model().updateNames({{"t1", NamesStore::Entry{huge.toStdString(), "custom"}}});
    controller->push(feedOf({{"t1", std::string(10240, 'y')}}));
    refresh();
    EXPECT_EQ(root().detailPane()->width(), paneWidth);
    EXPECT_EQ(scroll->widget()->width(), pageWidth);
    // The window's minimum is checked as well as the pane, since a child that asks for more room
    // can raise the minimum without changing the current size.
    EXPECT_EQ(controller->window().minimumSizeHint().width(), windowMinimum);
    auto* title = find<DeskUi::ElidedLabel>("detailTitle");
    ASSERT_NE(title, nullptr);
    // Eliding changes only what is drawn. The full title stays in the label and can be read from
    // its tooltip.
    EXPECT_EQ(title->fullText(), huge);
    EXPECT_EQ(title->toolTip(), huge);
    // The label's right edge, mapped into the page's coordinates, must not lie beyond the visible
    // width of the scroll area.
    EXPECT_LE(title->mapTo(scroll->widget(), QPoint(title->width(), 0)).x(),
              scroll->viewport()->width());
    screenshot(controller->window(), "desk-unbroken-title");
}

// The title taken from a first prompt of ten unbroken kilobytes: the reader shows that prompt
// whole, and it must neither widen the pane nor push the other lines out of sight.
TEST_F(DeskWindowTest, AnUnbrokenFirstPromptThatIsTheTitleKeepsThePaneItsWidth) {
    const std::string huge(10240, 'z');
    addTranscript("t1", {"fix the parser", "done"});
    addTranscript("t2", {huge, "done"});
    // Both chats are in the feed from the start. The widths are measured on t1, and selecting t2
    // then changes nothing but the content of the pane.
    controller->push(feedOf({{"t1", "parser"}, {"t2", "parser"}}));
    model().select("t1");
    controller->show();
    controller->window().resize(1100, 720);
    refresh();
    QScrollArea* scroll = root().detailPane()->scrollArea();
    const int pageWidth = scroll->widget()->width();
    const int windowMinimum = controller->window().minimumSizeHint().width();

    // The source "first_user" marks a title taken from the chat's first prompt, unlike the
    // "custom" names in the test above. The same long text therefore appears both as the title and
    // as a turn in the reader.
    model().updateNames({{"t2", NamesStore::Entry{huge, "first_user"}}});
    model().select("t2");
    refresh();
    // Leaves time for layout passes that run after the refresh, so that a late widening would be
    // caught too.
    settle(50);
    EXPECT_EQ(scroll->widget()->width(), pageWidth);
    // Equal widths mean the page fills the viewport exactly, with nothing reaching past its right
    // edge.
    EXPECT_EQ(scroll->viewport()->width(), scroll->widget()->width());
    EXPECT_EQ(controller->window().minimumSizeHint().width(), windowMinimum);
    for (const char* name : {"stateSentence", "detailFigure", "detailIdentity"}) {
        auto* line = find<QLabel>(name);
        ASSERT_NE(line, nullptr) << name;
        EXPECT_LE(line->mapTo(scroll->widget(), QPoint(line->width(), 0)).x(),
                  scroll->viewport()->width())
            << name;
    }
    screenshot(controller->window(), "desk-unbroken-first-prompt");
}

// An error that names a long path, under a warming chat's prepare button or over the whole desk,
// wraps where it stands: the window and the column keep their widths, every line of the pane
// stays inside it, and the path can be read to its end.
TEST_F(DeskWindowTest, AnErrorNamingALongPathWrapsWithoutWideningThePaneOrTheWindow) {
    // With the folder added below, the path has 13 + 1 + 170 = 184 characters, and 170 of them
    // form one unbroken run.
    std::string path = "/home/someone";
    path += "/" + std::string(170, 'x');  // a folder name with nowhere to break
    // The record stands for a command that was launched and then failed. Its stderr carries the
    // long path, which has to reach the outcome line through the failure built below.
    CloudDispatchRecord record;
    record.requestedModel = "claude-haiku-4-5";
    record.cwd = "/work/p1";
    record.dispatchFailed = true;
    record.rawStderr = path + ": Permission denied";
    CloseoutValve::Outcome failed;
    // The outcome holds a single rung, haiku, whose dispatch failed after launch with the record
    // attached.
    failed.zemberOutcome =
        CloseoutZember::Failed{{CloseoutZember::RungRecord{
                                   CloudModel::haiku,
                                   CloseoutZember::DispatchFailed{CloudDispatchFailure::afterLaunch(
                                       CloudDispatchFailure::Kind::processError, "exit 1", record)},
                                   std::nullopt}},
                               {}};
    valve->answer = failed;
    addTranscript("p1", {"build it", "built"});
    addPrompt("p1", {"half way"});
    // Kept in a variable because it is pushed twice: once alone to measure the widths, then again
    // with a problem text, so the problem is the only difference.
    const Feed feed = feedOf({{"p1", "warm", 300000, 300, FeedPromptState{"warming", 37, 600}}});
    controller->push(feed);
    model().select("p1");
    controller->show();
    controller->window().resize(1100, 720);
    // Lets the prepare button appear before the widths are measured, so its arrival cannot be
    // taken for a change caused by the errors.
    runWork();
    QScrollArea* scroll = root().detailPane()->scrollArea();
    const int pageWidth = scroll->widget()->width();
    const int windowMinimum = controller->window().minimumSizeHint().width();

    controller->push(feed, "cannot read " + path + ": Permission denied");
    // From here both errors are on display: the problem pushed with the feed over the whole desk,
    // and the failed finish under the chat's buttons.
    QTest::mouseClick(find<QPushButton>("finishButton"), Qt::LeftButton);
    runWork();
    settle(50);
    EXPECT_EQ(scroll->widget()->width(), pageWidth);
    EXPECT_EQ(scroll->viewport()->width(), scroll->widget()->width());
    EXPECT_EQ(controller->window().minimumSizeHint().width(), windowMinimum);
    EXPECT_EQ(controller->window().width(), 1100);
    for (const char* name : {"prepareButton", "outcomeLine"}) {
        auto* part = find<QWidget>(name);
        ASSERT_NE(part, nullptr) << name;
        EXPECT_LE(part->mapTo(scroll->widget(), QPoint(part->width(), 0)).x(),
                  scroll->viewport()->width())
            << name;
    }
    for (const char* name : {"outcomeLine", "rootProblemLabel"}) {
        auto* line = find<QWidget>(name);
        ASSERT_NE(line, nullptr) << name;
        // A name may belong to the label itself or to a widget that holds one, so the cast is
        // tried first and the child label is used otherwise.
        auto* text =
            qobject_cast<QLabel*>(line) ? qobject_cast<QLabel*>(line) : line->findChild<QLabel*>();
        EXPECT_TRUE(text->text().contains(QString::fromStdString(path))) << name;
        // The path is longer than the line: it was broken over several lines, not cut.
        EXPECT_GT(text->height(), 2 * text->fontMetrics().lineSpacing()) << name;
        // A label whose minimum width is more than the width it was given cannot show its longest
        // unbroken piece.
        EXPECT_LE(text->minimumSizeHint().width(), text->width()) << name << " is cut";
        // Mapped to the window rather than to the page, because the problem label stands outside
        // the detail pane.
        EXPECT_LE(text->mapTo(&controller->window(), QPoint(text->width(), 0)).x(),
                  controller->window().width())
            << name;
    }
    screenshot(controller->window(), "desk-error-naming-a-long-path");
}

TEST_F(DeskWindowTest, ReadEarlierKeepsTheOldestShownTurnAtTheTop) {
    // Longer than the first window, so the reader starts with part of the chat.
    std::vector<std::string> turns;
    // Each turn has 906 to 908 characters, about 363,000 in all, which is more than the reader
    // loads at first.
    for (int i = 0; i < 400; ++i)
        turns.push_back("turn " + std::to_string(i) + std::string(900, 'x'));
    addTranscript("e2", turns);
    controller->push(feedOf({{"e2", "reader"}}));
    model().select("e2");
    controller->show();
    refresh();
    EXPECT_TRUE(labelText("depthLine").startsWith(QStringLiteral("showing the last ")));
    auto* earlier = find<QPushButton>("readEarlierButton");
    ASSERT_NE(earlier, nullptr);
    const auto before = model().chatRead("e2").result.turnsCount();
    // Anchors count from the newest turn, so loading earlier turns does not rename those already
    // shown. With 50 turns shown the oldest is turn-49, and it is still turn-49 after the click.
    const std::string oldest = "turn-" + std::to_string(before - 1);
    QTest::mouseClick(earlier, Qt::LeftButton);
    refresh();
    settle(100);
    EXPECT_GT(model().chatRead("e2").result.turnsCount(), before);
    QScrollArea* pane = root().detailPane()->scrollArea();
    QWidget* turn = pane->widget()->findChild<QWidget*>(QString::fromStdString(oldest));
    ASSERT_NE(turn, nullptr);
    // The scroll value equals the turn's offset within the page exactly when that turn is at the
    // top of the view.
    EXPECT_EQ(pane->verticalScrollBar()->value(), turn->mapTo(pane->widget(), QPoint(0, 0)).y());
    // Rules out a view left at the very top, where both sides of the comparison above could be 0
    // without any earlier turn having been added.
    EXPECT_GT(pane->verticalScrollBar()->value(), 0);
}

TEST_F(DeskWindowTest, MissingTranscriptShowsTheOneLineNotice) {
    // No transcript is written for f0, so the chat exists in the feed alone.
    controller->push(feedOf({{"f0", "reader"}}));
    model().select("f0");
    controller->show();
    refresh();
    auto* reader = find<QWidget>("deskReader");
    ASSERT_NE(reader, nullptr);
    bool notice = false;
    for (auto* l : reader->findChildren<QLabel*>()) {
        notice |= l->text() == QStringLiteral("this chat's file is no longer on disk");
    }
    EXPECT_TRUE(notice);
    EXPECT_EQ(find<QLabel>("depthLine"), nullptr);
}

TEST_F(DeskWindowTest, SummaryAndDigestHeadingsNameTheComputer) {
    addTranscript("s1", {"make the importer skip blank rows", "done"});
    auto state = CloseoutStoreState::fresh("s1");
    state.chunks = {desk::testing::chunk("importer skips blank rows")};
    state.bakedArtifact = desk::testing::artifact("The importer skips blank rows.", 0);
    // The chunks and the baked artifact are stored before the chat is selected. Each of the two
    // headings below needs its section to be drawn from this state.
    stores.write(state);
    controller->push(feedOf({{"s1", "importer"}}));
    model().select("s1");
    controller->show();
    refresh();
    // Reads the first label inside a section. A missing section gives an empty string, so the
    // comparison fails with a readable message instead of reading through a null pointer.
    const auto heading = [&](const char* section) {
        auto* holder = find<QWidget>(section);
        return holder ? holder->findChildren<QLabel*>().value(0)->text().toStdString() : "";
    };
    EXPECT_EQ(heading("summaryCard"), "what the computer has read so far");
    EXPECT_EQ(heading("digestSection"), "already digested on your computer");
}

TEST_F(DeskWindowTest, RailDrawsEveryFeedWithoutNamesFromAThousandWide) {
    build(std::string(TOLVIN_BOARD_PAGE));
    DeskBoardRailController* rail = controller->boardRail();
    ASSERT_NE(rail, nullptr);
    model().updateNames({{"a1", {"named chat", NamesStore::customSource}}});
    // The rail holds this feed until its page is ready and then draws it once, which is the count
    // of 1 waited for below.
    controller->push(feedOf({{"a1", "zeta"}}));  // before the page has loaded
    controller->show();
    controller->window().resize(1100, 720);
    ASSERT_TRUE(waitFor([&] { return rail->renderCount() == 1; }));
    // The chat has a custom name in the model, yet the board sent to the page must carry no names.
    EXPECT_EQ(rail->lastBoard().find("\"names\""), std::string::npos);
    // Five equal feeds raise the count from 1 to 6: a feed is counted even when its content has
    // not changed.
    for (int i = 0; i < 5; ++i) controller->push(feedOf({{"a1", "zeta"}}));
    EXPECT_EQ(rail->renderCount(), 6);
    refresh();
    EXPECT_TRUE(root().railShown());
    EXPECT_EQ(root().listWidth(), 360);
    // At 1100 wide the rail is shown and the list takes 360; at 900 the rail goes and the list
    // grows to 380.
    controller->window().resize(900, 720);
    settle(50);
    EXPECT_FALSE(root().railShown());
    EXPECT_EQ(root().listWidth(), 380);
    // A push without a feed leaves the count where it was.
    controller->push(std::nullopt);
    EXPECT_EQ(rail->renderCount(), 6);
}

TEST_F(DeskWindowTest, RailRedrawsAFeedThatMovedOnlyInTimeWithoutSendingTheBoardAgain) {
    build(std::string(TOLVIN_BOARD_PAGE));
    DeskBoardRailController* rail = controller->boardRail();
    ASSERT_NE(rail, nullptr);
    controller->show();
    controller->window().resize(1100, 720);
    Feed feed = feedOf({{"a1", "zeta"}});
    feed.generatedAt = "2026-03-01T10:00:00Z";
    controller->push(feed);
    ASSERT_TRUE(waitFor([&] { return rail->renderCount() == 1; }));
    const std::string sent = rail->lastBoard();
    QWebEnginePage& page = *rail->webView()->page();
    // Reads the time from the page itself, since the counters on the C++ side cannot show what was
    // really drawn. An evaluation without a result gives an empty string, which just keeps waitFor
    // polling.
    const auto updated = [&] {
        const auto text =
            evaluate(page, QStringLiteral("document.getElementById('board-updated').textContent"));
        return text ? text->toString() : QString();
    };
    ASSERT_TRUE(waitFor([&] { return updated() == QStringLiteral("updated 10:00:00"); }));

    feed.generatedAt = "2026-03-01T10:07:00Z";
    controller->push(feed);
    EXPECT_TRUE(waitFor([&] { return updated() == QStringLiteral("updated 10:07:00"); }));
    // The count goes up for a feed that moved only in time, while lastBoard stays the same. The
    // count therefore tells how many feeds were drawn, not how many boards were sent.
    EXPECT_EQ(rail->renderCount(), 2);
    EXPECT_EQ(rail->lastBoard(), sent) << "only the time went to the page";

    // Borrows the session from a feed built for b2 alone. The time stays at 10:07:00, so the added
    // chat is what makes the rail send the whole board.
    feed.sessions.push_back(feedOf({{"b2", "alpha"}}).sessions[0]);
    controller->push(feed);
    EXPECT_EQ(rail->renderCount(), 3);
    EXPECT_NE(rail->lastBoard().find("\"b2\""), std::string::npos)
        << "a changed feed is sent whole";
}

TEST_F(DeskWindowTest, ClosingTheDeskRightAfterTheRailLoadedIsQuiet) {
    // The rail's page answers a script still pending when it is destroyed; the rail must
    // already know it is closing by then.
    build(std::string(TOLVIN_BOARD_PAGE));
    controller->push(feedOf({{"a1", "zeta"}}));
    controller->show();
    bool closing = false;
    bool drewWhileClosing = false;
    // The rail asks this clock for the time when it draws, so a call after closing has begun
    // reveals a late draw.
    controller->boardRail()->now = [&] {
        drewWhileClosing |= closing;
        return now;
    };
    bool closed = false;
    QObject::connect(controller->boardRail()->webView()->page(), &QWebEnginePage::loadFinished,
                     qApp, [&](bool) {
                         // Queued, so the controller is destroyed from the event loop after
                         // loadFinished has returned. Destroying it directly would delete the page
                         // while it is still emitting the signal.
                         QMetaObject::invokeMethod(
                             qApp,
                             [&] {
                                 // Set before the reset, so a draw set off by the destruction
                                 // itself is caught as well.
                                 closing = true;
                                 controller.reset();
                                 closed = true;
                             },
                             Qt::QueuedConnection);
                     });
    ASSERT_TRUE(waitFor([&] { return closed; }));
    // Gives script answers and queued calls that outlive the close time to arrive before the flag
    // is read.
    settle(300);
    EXPECT_FALSE(drewWhileClosing);
}

}  // namespace
}  // namespace tolvin::shellapp::testing
