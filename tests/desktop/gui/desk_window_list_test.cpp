// The desk window, its list and rows on a real display: the window's size and frame, the
// list's selection, sort, folds, hidden group, rename sheet, and the divider.

#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "app/desk/desk_pane_layout.h"
#include "app/shell/window_frames.h"
#include "base/files/file_system.h"
#include "desk_window_fixture.h"
#include "desktop/gui/desk/desk_detail_pane.h"
#include "desktop/gui/desk/desk_list_pane.h"
#include "desktop/gui/desk/desk_rename_sheet.h"
#include "desktop/gui/desk/desk_row_view.h"
#include "desktop/gui/widgets/focus_ring.h"
#include "desktop/gui/widgets/window_keys.h"

namespace tolvin::shellapp::testing {
namespace {

using desk::DeskRowMenuAction;
using desk::DeskSortOption;

std::vector<std::string> shownIds(DeskListPane& list) {
    std::vector<std::string> ids;
    for (auto* view : list.rowViews()) ids.push_back(view->row().sessionId);
    return ids;
}

TEST_F(DeskWindowTest, FirstWindowIsCentredAtItsSizeAndKeepsItsFrame) {
    QWidget& window = controller->window();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvin"));
    EXPECT_EQ(window.objectName(), QStringLiteral("TolvinDeskWindow"));
    EXPECT_EQ(window.size(), QSize(1100, 720));
    EXPECT_EQ(window.minimumSize(), QSize(640, 420));
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setGeometry(40, 50, 900, 600);
    // The move and resize settle and are saved once; a loaded machine may take longer.
    std::optional<WindowFrame> saved;
    ASSERT_TRUE(waitFor([&] {
        saved = WindowFrameStore::load(WindowFrameStore::kDeskWindow, deskDefaults());
        return saved && saved->width == 900;
    }));
    EXPECT_EQ(saved->width, 900);
    bool closed = false;
    controller->onWindowWillClose = [&] { closed = true; };
    window.close();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(controller->isVisible());
    // Closing only hides: the same window comes back.
    controller->show();
    EXPECT_TRUE(controller->isVisible());
    build();
    EXPECT_EQ(controller->window().size(), QSize(900, 600));
    // A frame saved on a 1366x768 screen at 1.5 is no frame to reopen at on this larger one.
    deskDefaults().set(std::string("tolvin.window_frame.") + WindowFrameStore::kDeskWindow,
                       json::Json("0.0,0.0,895.0,464.0"));
    build();
    EXPECT_EQ(controller->window().size(), QSize(1100, 720));
}

TEST_F(DeskWindowTest, EmptyListSaysWhetherAFeedHasArrived) {
    refresh();
    EXPECT_EQ(root().emptyListLabel()->text(), QStringLiteral("no feed yet"));
    EXPECT_FALSE(root().updatedLabel()->isVisible());
    EXPECT_TRUE(root().detailPane()->showsEmpty());
    controller->push(feedOf({}));
    controller->show();
    refresh();
    EXPECT_EQ(root().emptyListLabel()->text(), QStringLiteral("no chats yet"));
    EXPECT_TRUE(root().updatedLabel()->text().startsWith(QStringLiteral("updated ")));
}

TEST_F(DeskWindowTest, ClickSelectsAndSortHeaderReorders) {
    Chat expensive("c3", "mid", 700000, 900);
    expensive.rewarmUsd = 3.1;
    // The feed lists the chats newest first; recency keeps its order.
    controller->push(feedOf({{"b2", "alpha", 20000, 50}, {"a1", "zeta", 400000, 100}, expensive}));
    controller->show();
    refresh();
    DeskListPane& list = *root().listPane();
    ASSERT_EQ(list.rowViews().size(), 3u);
    EXPECT_EQ(shownIds(list), (std::vector<std::string>{"b2", "a1", "c3"}));

    QTest::mouseClick(list.rowViews()[1], Qt::LeftButton);
    refresh();
    EXPECT_EQ(model().selectedSessionId(), "a1");
    EXPECT_TRUE(list.rowViews()[1]->isSelected());
    EXPECT_FALSE(root().detailPane()->showsEmpty());

    QTest::mouseClick(list.sortButton(DeskSortOption::name), Qt::LeftButton);
    refresh();
    EXPECT_EQ(shownIds(list), (std::vector<std::string>{"b2", "c3", "a1"}));
    EXPECT_EQ(deskDefaults().string(desk::DeskDefaultsKeys::kSort), "name");
    QTest::mouseClick(list.sortButton(DeskSortOption::resumeCost), Qt::LeftButton);
    refresh();
    EXPECT_EQ(shownIds(list).front(), "c3");
}

TEST_F(DeskWindowTest, TheKeyboardReachesTheListMovesAlongItAndOpensAChat) {
    FocusRing::install();
    controller->push(feedOf(
        {{"b2", "alpha", 20000, 50}, {"a1", "zeta", 400000, 100}, {"c3", "mid", 700000, 900}}));
    ASSERT_TRUE(showActive());
    QWidget& window = controller->window();
    DeskListPane& list = *root().listPane();
    ASSERT_EQ(list.rowViews().size(), 3u);
    const std::string opened = model().selectedSessionId().value_or("");

    // Tab comes to the list once, at the selected chat, and shows the ring there.
    QWidget* start = list.tabStop();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(static_cast<DeskRowView*>(start)->row().sessionId, opened);
    tabTo(start);
    ASSERT_EQ(QApplication::focusWidget(), start);
    ASSERT_NE(FocusRing::shown(), nullptr);
    EXPECT_EQ(FocusRing::shown()->parentWidget(), start);
    EXPECT_TRUE(FocusRing::shown()->isVisible());

    // The arrows move the keyboard without opening; Enter opens.
    QTest::keyClick(start, Qt::Key_Down);
    QWidget* next = QApplication::focusWidget();
    ASSERT_NE(next, start);
    auto* nextRow = qobject_cast<DeskRowView*>(next);
    ASSERT_NE(nextRow, nullptr);
    EXPECT_EQ(FocusRing::shown()->parentWidget(), next);
    EXPECT_EQ(model().selectedSessionId(), opened);
    QTest::keyClick(next, Qt::Key_Return);
    refresh();
    EXPECT_EQ(model().selectedSessionId(), nextRow->row().sessionId);
    EXPECT_EQ(list.tabStop(), next);
    QTest::keyClick(next, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), list.rowViews()[0] == next ? next : start);
    screenshot(window, "desk-keyboard-focus");

    // A click takes the ring away.
    QTest::mouseClick(list.rowViews()[2], Qt::LeftButton);
    EXPECT_EQ(FocusRing::shown(), nullptr);

    // Esc closes the desk; Ctrl+Q quits as the menu does.
    int quits = 0;
    WindowKeys::setQuit([&quits] { ++quits; });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    WindowKeys::setQuit(nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(controller->isVisible());
}

TEST_F(DeskWindowTest, ShiftF10AndTheMenuKeyOpenTheRowMenuAndItsRenameTakesKeys) {
    FocusRing::install();
    controller->push(feedOf({{"a1", "zeta"}, {"b2", "alpha"}}));
    ASSERT_TRUE(showActive());
    DeskListPane& list = *root().listPane();
    QWidget* row = list.tabStop();
    ASSERT_NE(row, nullptr);
    tabTo(row);
    ASSERT_EQ(QApplication::focusWidget(), row);
    const std::string id = static_cast<DeskRowView*>(row)->row().sessionId;

    // The Menu key: the menu opens, Esc closes it and the ring stays on the row.
    bool opened = false;
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        opened = true;
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    QTest::keyClick(row, Qt::Key_Menu);
    EXPECT_TRUE(opened) << "the Menu key opens the row's menu";
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == nullptr; }));

    // Shift+F10, Down to "rename", Enter; the sheet takes the new title by keys.
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (int i = 0; i < 20 &&
                        (!menu->activeAction() || menu->activeAction()->text() != QStringLiteral("rename"));
             ++i) {
            QTest::keyClick(menu, Qt::Key_Down);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::keyClick(row, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return list.renameSheet() && list.renameSheet()->isVisible(); }));
    DeskRenameSheet* sheet = list.renameSheet();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == sheet->field(); }));
    QTest::keyClicks(sheet->field(), QStringLiteral("by the keys"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    refresh();
    EXPECT_EQ(model().names().at(id).title, "by the keys");

    // Saved or cancelled, the sheet gives the keyboard back to a row that shows it, once the
    // window manager makes the desk active again (here, the test does).
    const auto ringIsBackOnARow = [this] {
        controller->window().activateWindow();
        QWidget* at = QApplication::focusWidget();
        return qobject_cast<DeskRowView*>(at) != nullptr && FocusRing::shown() != nullptr &&
               FocusRing::shown()->parentWidget() == at;
    };
    EXPECT_TRUE(waitFor(ringIsBackOnARow)) << "after save";
    QWidget* renamed = QApplication::focusWidget();
    ASSERT_NE(renamed, nullptr);
    static_cast<DeskRowView*>(renamed)->perform(DeskRowMenuAction::rename);
    ASSERT_TRUE(waitFor([&] { return list.renameSheet() && list.renameSheet()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == list.renameSheet()->field(); }));
    QTest::keyClick(list.renameSheet()->field(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor(ringIsBackOnARow)) << "after cancel";
}

// Tab reaches the selected chat right after the sort header, then the detail pane, whose
// "actions" opens the same menu; the board rail takes no Tab stop.
TEST_F(DeskWindowTest, TabReachesTheChatBeforeTheDetailPaneAndNeverTheRail) {
    FocusRing::install();
    build(std::string(TOLVIN_BOARD_PAGE));
    controller->push(feedOf({{"a1", "zeta"}, {"b2", "alpha"}}));
    controller->window().resize(1100, 720);
    ASSERT_TRUE(showActive());
    ASSERT_TRUE(root().railShown());
    // A chat that comes after the detail pane has drawn its parts, selected.
    controller->push(feedOf({{"c3", "new"}, {"a1", "zeta"}, {"b2", "alpha"}}));
    refresh();
    model().select("c3");
    refresh();
    DeskListPane& list = *root().listPane();
    QWidget* lastSort = list.sortButton(desk::kAllSortOptions[2]);
    lastSort->setFocus(Qt::TabFocusReason);
    QTest::keyClick(lastSort, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list.tabStop());

    QWidget* rail = find<QWidget>("deskRailView");
    ASSERT_NE(rail, nullptr);
    QWidget* actions = nullptr;
    for (int i = 0; i < 60; ++i) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        EXPECT_FALSE(rail->isAncestorOf(at) || at == rail) << "the rail holds no Tab stop";
        if (at->objectName() == QStringLiteral("detailActionsButton")) actions = at;
        if (actions) break;
        QTest::keyClick(at, Qt::Key_Tab);
    }
    ASSERT_NE(actions, nullptr) << "the detail pane's actions take the keyboard";
    EXPECT_EQ(FocusRing::shown()->parentWidget(), actions);
    bool opened = false;
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions()) opened |= action->text() == QStringLiteral("rename");
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    QTest::keyClick(actions, Qt::Key_Space);
    EXPECT_TRUE(opened);
}

TEST_F(DeskWindowTest, AMaximisedDeskGivesTheListWhatTheReadingColumnLeaves) {
    controller->push(feedOf({{"b2", "alpha"}}));
    controller->show();
    // Wide, without the rail: the detail pane keeps its reading measure, the list the rest.
    controller->window().resize(1500, 900);
    refresh();
    settle(50);
    EXPECT_EQ(root().detailPane()->width(), int(desk::DeskPaneLayout::detailReadingWidth));
    EXPECT_EQ(root().listWidth(), 1500 - desk::DeskPaneLayout::detailReadingWidth);
}

TEST_F(DeskWindowTest, WorkerFoldAndHiddenGroupOpenFromTheirHeaders) {
    controller->push(feedOf({{"main", "app", 90000},
                             {"w1", "app", 0},
                             {"w2", "app", 0},
                             {"red", "big", 200000, 100, FeedPromptState{"ready", {}, {}}}}));
    model().updateNames({{"w1", {"worker one", NamesStore::cwdNameSource}},
                         {"w2", {"worker two", NamesStore::cwdNameSource}}});
    controller->show();
    refresh();
    DeskListPane& list = *root().listPane();
    ASSERT_NE(list.workerFoldHeader(), nullptr);
    EXPECT_EQ(list.workerFoldHeader()->findChild<QLabel*>()->text(),
              QStringLiteral("2 worker sessions"));
    EXPECT_EQ(list.rowViews().size(), 2u);
    EXPECT_EQ(list.hiddenGroupHeader(), nullptr);
    QTest::mouseClick(list.workerFoldHeader(), Qt::LeftButton);
    refresh();
    EXPECT_EQ(list.rowViews().size(), 4u);
    EXPECT_EQ(deskDefaults().boolean(desk::DeskDefaultsKeys::kWorkerFoldExpanded), true);

    // Hiding goes through the row's menu; the hidden group then shows its alert while closed.
    for (auto* view : list.rowViews()) {
        if (view->row().sessionId == "red") view->perform(DeskRowMenuAction::hide);
    }
    refresh();
    ASSERT_NE(list.hiddenGroupHeader(), nullptr);
    EXPECT_EQ(list.hiddenGroupHeader()->findChild<QLabel*>()->text(), QStringLiteral("1 hidden"));
    EXPECT_TRUE(list.hiddenAlertShown());
    EXPECT_EQ(list.rowViews().size(), 3u);
    QTest::mouseClick(list.hiddenGroupHeader(), Qt::LeftButton);
    refresh();
    ASSERT_EQ(list.rowViews().size(), 4u);
    EXPECT_EQ(list.rowViews().back()->rowOpacity(), 0.55);
    // Faded by its own inks: an opacity effect renders every dormant row offscreen on each paint.
    const auto* dormantName = list.rowViews().back()->findChild<QLabel*>(QStringLiteral("rowName"));
    EXPECT_NEAR(dormantName->palette().color(QPalette::WindowText).alphaF(), 0.55, 0.01);
    EXPECT_EQ(list.rowViews().back()->graphicsEffect(), nullptr);
    EXPECT_TRUE(RealFileSystem::shared().exists(stores.dir().str() + "/app/hidden-sessions.json"));
}

TEST_F(DeskWindowTest, ChatTitlesAndPromptsThatLookLikeMarkupStayPlainText) {
    // A title or prompt is the user's own text: markup in it is shown as typed and never
    // changes the size of the row or the detail lines.
    const std::string markup = "<h1>tall</h1><img src=x>";
    addTranscript("a1", {markup, "done"});
    addTranscript("b1", {"tall", "done"});
    controller->push(feedOf({{"a1", "app"}, {"b1", "app"}}));
    model().updateNames(
        {{"a1", {markup, NamesStore::customSource}}, {"b1", {"tall", NamesStore::customSource}}});
    model().select("a1");
    controller->show();
    refresh();
    std::vector<QLabel*> rowTitles;
    for (auto* view : root().listPane()->rowViews()) {
        rowTitles.push_back(view->findChild<QLabel*>(QStringLiteral("rowName")));
    }
    ASSERT_EQ(rowTitles.size(), 2u);
    for (QLabel* title : rowTitles) {
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->textFormat(), Qt::PlainText) << title->text().toStdString();
    }
    EXPECT_EQ(rowTitles[0]->sizeHint().height(), rowTitles[1]->sizeHint().height());
    ASSERT_NE(find<QLabel>("detailTitle"), nullptr);
    EXPECT_EQ(find<QLabel>("detailTitle")->textFormat(), Qt::PlainText);
    for (auto* l : find<QWidget>("deskDetailPane")->findChildren<QLabel*>()) {
        if (l->text().contains(QStringLiteral("<h1>"))) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        }
    }
}

// The desk's "menu" button carries the tray's own menu while no panel shows it: dark over the
// dark desk, and the panel's look again once a panel takes it back.
TEST_F(DeskWindowTest, TheStatusMenuIsDarkOnlyWhileTheDeskCarriesIt) {
    QMenu menu;
    menu.addAction(QStringLiteral("quit"));
    controller->show();
    root().showStatusMenu(&menu, QString());
    ASSERT_NE(root().statusMenuButton(), nullptr);
    EXPECT_EQ(root().statusMenuButton()->menu(), &menu);
    EXPECT_FALSE(menu.styleSheet().isEmpty());
    root().dropStatusMenu();
    EXPECT_EQ(root().statusMenuButton(), nullptr);
    EXPECT_TRUE(menu.styleSheet().isEmpty());
    settle(10);  // the button goes before the menu it pointed at
}

TEST_F(DeskWindowTest, RenameSheetSavesATrimmedTitleAndRefusesABlankOne) {
    controller->push(feedOf({{"a1", "zeta"}}));
    controller->show();
    refresh();
    DeskListPane& list = *root().listPane();
    list.rowViews()[0]->perform(DeskRowMenuAction::rename);
    DeskRenameSheet* sheet = list.renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->field()->text().isEmpty());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClicks(sheet->field(), QStringLiteral("   "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    sheet->field()->setText(QStringLiteral("  the parser  "));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    refresh();
    EXPECT_EQ(model().names().at("a1").title, "the parser");
    EXPECT_TRUE(RealFileSystem::shared().readFile(namesPath())->find("the parser") !=
                std::string::npos);
    EXPECT_EQ(list.rowViews()[0]->row().name, "the parser");

    // Cancel writes nothing.
    list.rowViews()[0]->perform(DeskRowMenuAction::rename);
    ASSERT_NE(list.renameSheet(), nullptr);
    EXPECT_EQ(list.renameSheet()->field()->text(), QStringLiteral("the parser"));
    list.renameSheet()->field()->setText(QStringLiteral("other"));
    QTest::mouseClick(list.renameSheet()->cancelButton(), Qt::LeftButton);
    refresh();
    EXPECT_EQ(model().names().at("a1").title, "the parser");
}

TEST_F(DeskWindowTest, ContextMenuActsOnItsRowWithoutSelectingItEvenAfterARedraw) {
    controller->push(feedOf({{"a1", "zeta"}, {"b2", "alpha"}}));
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->window()));
    refresh();
    QStringList titles;
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // A feed redraws the list, and so deletes the row, while its menu is open.
        controller->push(feedOf({{"a1", "zeta"}, {"b2", "alpha"}}));
        root().refreshNow();
        settle(20);
        for (QAction* action : menu->actions()) {
            titles << action->text();
            if (action->text() == QStringLiteral("hide")) action->trigger();
        }
        menu->close();
    });
    auto* row = root().listPane()->rowViews()[1];
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            row->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(row, &event);
    refresh();
    EXPECT_TRUE(titles.contains(QStringLiteral("rename")))
        << titles.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(model().isHidden("b2"));
    // The first chat was selected when the feed came; the menu's row does not take it.
    EXPECT_EQ(model().selectedSessionId(), "a1");
}

TEST_F(DeskWindowTest, RowMenuCopiesResumeCommandToTheClipboard) {
    controller->push(feedOf({{"a1", "zeta"}}));
    controller->show();
    refresh();
    auto* row = root().listPane()->rowViews()[0];
    EXPECT_GE(row->menuGroups().size(), 2u);
    row->perform(DeskRowMenuAction::copyResumeCommand);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("a1")));
    EXPECT_EQ(model().lastCopiedSessionId(), std::nullopt);
}

TEST_F(DeskWindowTest, DividerDragIsClampedAndSavedOnceAtTheEnd) {
    controller->show();
    controller->window().resize(1400, 720);
    refresh();
    // Wide enough that the detail pane keeps its reading measure and the list the rest.
    EXPECT_EQ(root().listWidth(), 1400 - desk::DeskPaneLayout::detailReadingWidth);
    root().dividerMoved(100);
    EXPECT_EQ(root().listWidth(), 700);  // at most half the window
    EXPECT_FALSE(model().listPaneWidth());
    root().dividerMoved(800);
    root().dividerReleased(800);
    EXPECT_EQ(model().listPaneWidth(), 700);
    EXPECT_EQ(desk::DeskListWidthPreference::load(deskDefaults()), 700);
    controller->window().resize(800, 600);
    settle(50);
    EXPECT_EQ(root().listWidth(), 400);
}

}  // namespace
}  // namespace tolvin::shellapp::testing
