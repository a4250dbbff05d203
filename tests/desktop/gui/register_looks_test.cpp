// The dark theme where the toolkit would fall back to its light one: a disabled button's
// title and cursor, and the about panel's scroll bar and frame.

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <memory>

#include "desktop/gui/about_panel.h"
#include "desktop/gui/desk/desk_rename_sheet.h"
#include "desktop/gui/settings_cards.h"
#include "desktop/gui/settings_window.h"
#include "desktop/program/status_line_setting.h"
#include "app/settings/settings_view_model.h"
#include "app/shell/window_frames.h"
#include "base/files/file_system.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace tolvin::shellapp {
namespace {

using testing::screenshot;
using testing::settle;
using ::tolvin::testing::TempDir;

// The lightest grey any pixel of the widget is drawn in.
int lightestGrey(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    int lightest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            lightest = std::max(lightest, qGray(image.pixel(x, y)));
        }
    }
    return lightest;
}

// A disabled control's title in t2 over the dark ground comes out near grey 136; an enabled
// one's in t0 or t1 well above it.
constexpr int kDisabledTitleCeiling = 150;
constexpr int kEnabledTitleFloor = 170;

struct DisabledCase {
    const char* name;
    const char* screenshotName;
    // Shows the control in its window and answers the button; `keep` owns what it made.
    std::function<QPushButton*(std::shared_ptr<void>& keep, const TempDir& dir)> show;
};

QPushButton* renameSheetSave(std::shared_ptr<void>& keep, const TempDir&) {
    auto host = std::make_shared<QWidget>();
    host->resize(400, 300);
    host->show();
    auto* sheet = new DeskRenameSheet("", host.get());
    sheet->show();
    keep = host;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    return sheet->saveButton();
}

QPushButton* settingsCheckForUpdates(std::shared_ptr<void>& keep, const TempDir& dir) {
    SettingsViewModel::Seams seams;
    seams.detectAppleIntelligence = [] { return std::string("unavailable"); };
    seams.isCashStateProvider = [] { return false; };
    seams.appVersion = "0.1.0";
    seams.statusLine = {dir.str() + "/claude/settings.json", "/usr/bin/tolvind",
                        [] { return false; }, std::make_shared<ClaudeCodeStatusLineSetting>()};
    auto model = std::make_shared<SettingsViewModel>(
        UserDefaults{dir.str() + "/defaults", UserDefaults::kStandardDomain},
        dir.str() + "/closeout", RealFileSystem::shared(), seams);
    auto controller = std::make_shared<SettingsWindowController>(
        model, UserDefaults{dir.str() + "/defaults", WindowFrameStore::kDevSuite});
    controller->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&controller->window()));
    keep = controller;
    QPushButton* button = controller->rootView().updateButton();
    // The updates card is below the fold: scrolled to, so the screenshot shows it.
    if (auto* area = controller->window().findChild<QScrollArea*>())
        area->ensureWidgetVisible(button);
    return button;
}

TEST(RegisterLooks, ADisabledButtonTakesTheDisabledColourAndAnArrow) {
    const DisabledCase cases[] = {
        {"rename sheet's save", "disabled-rename-save", renameSheetSave},
        {"settings' check for updates", "disabled-check-for-updates", settingsCheckForUpdates},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::shared_ptr<void> keep;
        QPushButton* button = c.show(keep, dir);
        ASSERT_NE(button, nullptr);

        button->setEnabled(false);
        settle(50);
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
        EXPECT_LT(lightestGrey(*button), kDisabledTitleCeiling);
        screenshot(*button->window(), c.screenshotName);

        button->setEnabled(true);
        settle(50);
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_GT(lightestGrey(*button), kEnabledTitleFloor);
    }
}

TEST(RegisterLooks, TheAboutPanelScrollsItsCreditsOnItsDarkGroundWithoutAFrame) {
    AboutPanelWindow panel;
    panel.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.window()));
    auto* scroll = panel.window().findChild<QScrollArea*>(QStringLiteral("aboutScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
    settle(100);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "whole at its own height";

    panel.window().resize(360, 150);
    settle(200);
    ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
    screenshot(panel.window(), "about-panel-short");
    // The bar's track is bg0 and its handle the rule ink: nothing of the light theme.
    EXPECT_LT(lightestGrey(*scroll->verticalScrollBar()), 90);
    for (QWidget* part : {static_cast<QWidget*>(scroll), scroll->viewport(), &panel.window()}) {
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::Light,
                                QPalette::Midlight, QPalette::Mid}) {
            EXPECT_LT(qGray(part->palette().color(role).rgb()), 90)
                << part->objectName().toStdString() << " role " << int(role);
        }
    }
    panel.window().close();
}

}  // namespace
}  // namespace tolvin::shellapp
