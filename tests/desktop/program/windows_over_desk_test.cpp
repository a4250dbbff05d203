// The windows a user opens while the desk is open, each over the live desk with its board rail,
// under xfwm4 with its compositor on and then off: what reaches the screen where each window
// is must be what the window drew, not the desk behind it nor an empty black frame.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/markers.h"
#include "desktop/gui/desk/desk_board_rail.h"
#include "desktop/gui/desk/desk_list_pane.h"
#include "desktop/gui/desk/desk_root_view.h"
#include "desktop/gui/desk/desk_row_view.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/gui/page_host/scene_backend.h"
#include "desktop/gui/window_manager_session.h"
#include "desktop/program/app_program_fixture.h"
#include "desktop/program/status_item_controller.h"

namespace tolvin::shellapp::testing {
namespace {

using Compositor = WindowManagerSession::Compositor;

// How far apart two colours may be and still count as the same: the compositor's blending.
bool sameColour(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b)) <=
           24;
}

QImage screenArea(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// How much of what a window drew, where it differs from what the screen showed before it
// opened, the screen shows now. A window whose paint never reached the screen leaves the desk
// (or black) there.
struct ScreenMatch {
    int drawnOverDesk = 0;  // pixels where the window's drawing differs from the desk's
    int shown = 0;          // of those, the pixels the screen shows as drawn

    bool windowShows() const { return drawnOverDesk > 0 && shown * 10 >= drawnOverDesk * 9; }
};

ScreenMatch compareWithScreen(QWidget& window, const QImage& screenBefore) {
    const QRect area = window.geometry();
    const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage before = screenBefore.copy(area);
    const QImage now = screenArea(area);
    ScreenMatch match;
    const int width = std::min({drawn.width(), before.width(), now.width()});
    const int height = std::min({drawn.height(), before.height(), now.height()});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (sameColour(drawn.pixel(x, y), before.pixel(x, y))) continue;
            ++match.drawnOverDesk;
            if (sameColour(drawn.pixel(x, y), now.pixel(x, y))) ++match.shown;
        }
    }
    return match;
}

std::vector<QWidget*> visibleWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow()) windows.push_back(widget);
    }
    return windows;
}

// One window a user opens over the desk, by the road the program gives it.
struct OverDeskCase {
    const char* name;
    std::function<void(AppDelegate&)> open;
};

// The status menu's entry of that title, chosen: how the panel's menu opens these windows.
void chooseFromStatusMenu(AppDelegate& app, const char* title) {
    StatusItemController* item = app.statusItemController();
    ASSERT_NE(item, nullptr);
    item->rebuildMenu();
    for (QAction* action : item->contextMenu()->actions()) {
        if (action->text() == QString::fromUtf8(title)) {
            action->trigger();
            return;
        }
    }
    FAIL() << "no status menu entry " << title;
}

DeskRowView& firstRow(AppDelegate& app) {
    return *app.deskWindowController()->rootView().listPane()->rowViews().front();
}

const OverDeskCase kCases[] = {
    {"about", [](AppDelegate& app) { chooseFromStatusMenu(app, "about tolvin"); }},
    {"settings", [](AppDelegate& app) { chooseFromStatusMenu(app, "settings"); }},
    {"terms", [](AppDelegate& app) { chooseFromStatusMenu(app, "terms"); }},
    {"privacy", [](AppDelegate& app) { chooseFromStatusMenu(app, "privacy"); }},
    {"row-menu",
     [](AppDelegate& app) {
         DeskRowView& row = firstRow(app);
         row.setFocus();
         QTest::keyClick(&row, Qt::Key_Menu);
     }},
    {"rename-box",
     [](AppDelegate& app) { firstRow(app).perform(desk::DeskRowMenuAction::rename); }},
    {"erase-question",
     [](AppDelegate& app) { chooseFromStatusMenu(app, "erase everything tolvin computed..."); }},
};

class WindowsOverDeskTest : public AppProgramTest,
                            public ::testing::WithParamInterface<Compositor> {
  protected:
    // The web views drawn as the program draws them on this display, chosen as it chooses
    // before its first web view.
    static void SetUpTestSuite() { SceneBackend::chooseForThisDisplay(); }

    const char* mode() const { return GetParam() == Compositor::on ? "on" : "off"; }

    // Opens the desk with its chat and its board rail drawn, at the front.
    DeskWindowController& openDesk(AppDelegate& app) {
        EXPECT_TRUE(waitLongFor([&] { return fs::exists(feedPath()); }));
        app.showDeskWindow();
        DeskWindowController& desk = *app.deskWindowController();
        EXPECT_TRUE(waitLongFor([&] {
            app.showDeskWindow();
            return !desk.rootView().listPane()->rowViews().empty();
        }));
        EXPECT_NE(desk.boardRail(), nullptr) << "the desk opens wide enough for its rail";
        if (desk.boardRail() != nullptr) {
            EXPECT_TRUE(waitLongFor([&] { return desk.boardRail()->renderCount() > 0; }));
        }
        desk.window().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&desk.window()));
        return desk;
    }

    // Opens the case's window over the desk and, while it is open (a menu or a question holds
    // the program until it goes), reads the screen where it is, then closes it.
    void checkOverDesk(AppDelegate& app, const OverDeskCase& c, const QRect& desk) {
        settle(300);  // the last case's window gone from the screen
        const QImage screenBefore = screenArea(QGuiApplication::primaryScreen()->geometry());
        const std::vector<QWidget*> already = visibleWindows();
        bool checked = false;
        QTimer::singleShot(0, [&] {
            QWidget* opened = nullptr;
            const bool appeared = waitFor([&] {
                for (QWidget* window : visibleWindows()) {
                    if (std::find(already.begin(), already.end(), window) == already.end()) {
                        opened = window;
                    }
                }
                return opened != nullptr && opened->windowHandle() != nullptr &&
                       opened->windowHandle()->isExposed();
            });
            checked = true;
            ASSERT_TRUE(appeared) << c.name << " opened no window";
            EXPECT_GE(
                (opened->geometry() & desk).width() * (opened->geometry() & desk).height() * 2,
                opened->width() * opened->height())
                << c.name << " opens mostly over the desk";
            ScreenMatch match;
            const bool shows = waitFor(
                [&] {
                    match = compareWithScreen(*opened, screenBefore);
                    return match.windowShows();
                },
                5000);
            const std::string shot = std::string("over-desk-compositor-") + mode() + "-" + c.name;
            screenArea(opened->geometry()).save(screenshotPath(shot.c_str()));
            EXPECT_TRUE(shows) << c.name << ": the screen shows " << match.shown << " of the "
                               << match.drawnOverDesk
                               << " pixels the window drew differently from the desk";
            opened->close();
        });
        c.open(app);
        EXPECT_TRUE(waitFor([&] { return checked; })) << c.name;
    }
};

TEST_P(WindowsOverDeskTest, EachWindowOpenedOverTheOpenDeskShowsOnTheScreen) {
    if (!WindowManagerSession::available()) {
        GTEST_SKIP() << "xfwm4 (or dbus-run-session) is not installed";
    }
    WindowManagerSession windowManager(GetParam(), dir_.str());
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    DeskWindowController& desk = openDesk(app);
    ASSERT_FALSE(HasFailure());
    const QRect deskArea = desk.window().frameGeometry();
    for (const OverDeskCase& c : kCases) {
        SCOPED_TRACE(c.name);
        checkOverDesk(app, c, deskArea);
        desk.window().activateWindow();
    }
    EXPECT_EQ(processEndsAfterErase_, 0) << "the question was closed, not answered";
}

INSTANTIATE_TEST_SUITE_P(Xfwm4, WindowsOverDeskTest,
                         ::testing::Values(Compositor::on, Compositor::off), [](const auto& info) {
                             return std::string(info.param == Compositor::on ? "CompositorOn"
                                                                             : "CompositorOff");
                         });

}  // namespace
}  // namespace tolvin::shellapp::testing
