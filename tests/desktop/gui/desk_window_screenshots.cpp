// Pictures of the desk window at three widths, for a person to look at: the list with all its
// kinds of rows, and a selected chat in each of its closeout faces.

#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWebEngineView>

#include "desktop/gui/desk/desk_board_rail.h"
#include "desktop/gui/desk/desk_detail_pane.h"
#include "desktop/gui/desk/desk_list_pane.h"
#include "desktop/gui/desk/desk_row_view.h"
#include "desk_window_fixture.h"

namespace tolvin::shellapp::testing {
namespace {

class DeskScreenshots : public DeskWindowTest {
  protected:
    void SetUp() override {
        build(std::string(TOLVIN_BOARD_PAGE));
        addTranscript("a0", {"make the importer skip blank rows",
                             "Done. The importer now skips blank rows:\n```cpp\nif (row.empty()) "
                             "continue;\n```\nTests pass.",
                             "and keep a count of them", "Added `skippedRows` to the summary."});
        {
            // A handoff digested on this computer, over two summarised chunks.
            auto state = CloseoutStoreState::fresh("a0");
            state.chunks = {desk::testing::chunk("importer skips blank rows"),
                            desk::testing::chunk("skipped rows are counted")};
            state.bakedArtifact = desk::testing::artifact(
                "The importer skips blank rows and counts them in skippedRows. Next: show the "
                "count in the summary screen.",
                0);
            stores.write(state);
        }
        addTranscript("b0", {"port the report to the new charts", "Working on it."});
        addTranscript("c0", {"why is the build slow", "Mostly link time."});
        Feed feed = feedOf({
            {"a0", "importer", 412000, 400, FeedPromptState{"ready", {}, {}}},
            {"b0", "reports", 186000, 1500, FeedPromptState{"warming", 37, 540}, 95},
            {"c0", "build-tools", 64000, 7200, FeedPromptState{"quiet", {}, {}}},
            {"d0", "website", 250000, 9 * 86400.0, std::nullopt, std::nullopt, "cold"},
            {"e0", "importer", 0, 600},
        });
        feed.today.spentUsd = 23.1;
        feed.odometer.spentUsd = 812.4;
        model().updateNames({{"a0", {"importer blank rows", NamesStore::customSource}},
                             {"b0", {"charts for the report", NamesStore::customSource}},
                             {"e0", {"importer", NamesStore::cwdNameSource}}});
        controller->push(feed);
        controller->show();
        ASSERT_TRUE(waitFor([&] { return controller->boardRail()->renderCount() > 0; }));
    }

    void shoot(int width, const char* chat, const QString& name) {
        controller->window().resize(width, 720);
        model().select(std::string(chat));
        refresh();
        settle(400);  // the rail's page draws
        EXPECT_TRUE(controller->window().grab().save(screenshotPath(name)));
    }
};

TEST_F(DeskScreenshots, ThreeWidths) {
    runWork();  // the availability check
    shoot(800, "c0", QStringLiteral("desk-800-quiet"));
    shoot(1100, "a0", QStringLiteral("desk-1100-ready"));
    if (QScrollArea* pane = root().detailPane()->scrollArea()) {
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        settle(100);
        EXPECT_TRUE(controller->window().grab().save(
            screenshotPath(QStringLiteral("desk-1100-ready-scrolled"))));
    }
    shoot(1400, "b0", QStringLiteral("desk-1400-warming"));
    DeskListPane& list = *root().listPane();
    list.rowViews()[0]->perform(desk::DeskRowMenuAction::rename);
    ASSERT_NE(list.renameSheet(), nullptr);
    settle(200);
    EXPECT_TRUE(
        list.renameSheet()->grab().save(screenshotPath(QStringLiteral("desk-rename-sheet"))));
    list.renameSheet()->close();
    model().select(std::nullopt);
    refresh();
    EXPECT_TRUE(
        controller->window().grab().save(screenshotPath(QStringLiteral("desk-1400-empty"))));
}

}  // namespace
}  // namespace tolvin::shellapp::testing
