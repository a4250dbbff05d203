/*
 * Checks two separate helpers for windows. The frame store writes a frame as four numbers in one
 * string, under a key that ends in the window's name, and reads it back. The coordinator counts
 * open windows and moves between the accessory and regular lives, reporting each change through
 * its callback.
 */
#include "app/shell/window_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/scoped_home.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using Life = WindowLifeCoordinator::Life;

TEST(WindowFrameStore, SuiteFollowsTheInstallTest) {
    ScopedHome home;
    EXPECT_EQ(WindowFrameStore::defaults(true).path(),
              home.configHome() + "/tolvin/defaults/com.quenwick.tolvin.json");
    EXPECT_EQ(WindowFrameStore::defaults(false).path(),
              home.configHome() + "/tolvin/defaults/com.quenwick.tolvin.dev.json");
    // With no argument the store decides for itself, and a test program does not count as
    // installed.
    EXPECT_EQ(WindowFrameStore::defaults().domain(), "com.quenwick.tolvin.dev");
}

TEST(WindowFrameStore, SavedTextLoadsBackAsTheSameFrame) {
    TempDir dir;
    const UserDefaults defaults(dir.str(), "com.quenwick.tolvin.dev");
    const WindowFrame frame{100, 200.5, 800, 600};
    WindowFrameStore::save(frame, "TolvinDeskWindow", defaults);
    EXPECT_EQ(defaults.string("tolvin.window_frame.TolvinDeskWindow"), "100.0,200.5,800.0,600.0");
    EXPECT_EQ(WindowFrameStore::load("TolvinDeskWindow", defaults), frame);
    EXPECT_EQ(WindowFrameStore::load("TolvinSettingsWindow", defaults), std::nullopt);

    // The store does not judge a frame: a zero width and a negative height come back as saved. 0.1
    // has no exact binary form, so the equality below also needs text precise enough to give the
    // same double again.
    const WindowFrame odd{-12.25, 0.1, 0, -5};
    WindowFrameStore::save(odd, "TolvinStatementWindow", defaults);
    EXPECT_EQ(defaults.string("tolvin.window_frame.TolvinStatementWindow"), "-12.25,0.1,0.0,-5.0");
    EXPECT_EQ(WindowFrameStore::load("TolvinStatementWindow", defaults), odd);

    // A value of the wrong type reads as no saved frame.
    defaults.set("tolvin.window_frame.TolvinDeskWindow", 5);
    EXPECT_EQ(WindowFrameStore::load("TolvinDeskWindow", defaults), std::nullopt);
}

TEST(WindowFrameStore, ParseKeepsExactlyFourNumbers) {
    // Pieces between commas that are not numbers are dropped first, and exactly four must remain.
    // So "1,2,x,3,4" passes, while "1,2,3,x" is left with three. A leading space spoils a piece:
    // "1, 2,3,4" keeps only 1, 3 and 4.
    const std::pair<const char*, std::optional<WindowFrame>> cases[] = {
        {"1,2,3,4", WindowFrame{1, 2, 3, 4}},
        {"1,,2,3,4", WindowFrame{1, 2, 3, 4}},
        {"1,2,x,3,4", WindowFrame{1, 2, 3, 4}},
        {"1,2,3,4,5", std::nullopt},
        {"1,2,3,x", std::nullopt},
        {"1, 2,3,4", std::nullopt},
        {"", std::nullopt},
        {"1.5e2,2,3,4", WindowFrame{150, 2, 3, 4}},
    };
    for (const auto& [text, frame] : cases) {
        EXPECT_EQ(WindowFrameStore::parse(text), frame) << text;
    }
}

TEST(WindowLifeCoordinator, SwitchesOnlyOnTheFirstOpenAndTheLastClose) {
    WindowLifeCoordinator coordinator;
    std::vector<Life> changes;
    coordinator.onLifeChanged = [&](Life life) { changes.push_back(life); };
    EXPECT_EQ(coordinator.life(), Life::accessory);

    coordinator.windowClosed();  // nothing open: nothing happens
    EXPECT_EQ(coordinator.openWindowCount(), 0);
    EXPECT_TRUE(changes.empty());

    coordinator.windowOpened();  // the desk
    coordinator.windowOpened();  // the settings window
    // The count has gone 1, 2, 1, so the life is still regular and only one change has been
    // reported.
    coordinator.windowClosed();
    EXPECT_EQ(coordinator.life(), Life::regular);
    coordinator.windowClosed();
    // One close too many. The count must stay at 0: at -1, the next open would only bring it back
    // to 0 and the switch to regular would be missed.
    coordinator.windowClosed();
    EXPECT_EQ(coordinator.life(), Life::accessory);
    EXPECT_EQ(coordinator.switchCount(), 2);
    EXPECT_EQ(coordinator.openWindowCount(), 0);
    EXPECT_EQ(changes, (std::vector<Life>{Life::regular, Life::accessory}));
}

}  // namespace
}  // namespace tolvin::shellapp
