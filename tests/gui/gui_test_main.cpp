// The desktop tests' program: a home of its own even when run by hand without run_with_tray.sh,
// so nothing a test does (the web engine's profile and the user defaults included) may reach
// the real home folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <cstdlib>
#include <utility>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    const tolvin::testing::TempDir home;
    for (const auto& [name, sub] : {std::pair{"HOME", ""},
                                    {"XDG_DATA_HOME", "/.local/share"},
                                    {"XDG_CONFIG_HOME", "/.config"},
                                    {"XDG_CACHE_HOME", "/.cache"}}) {
        setenv(name, (home.str() + sub).c_str(), 1);
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The pointer in a corner no window covers, so no hover look is taken for a rest state.
    QCursor::setPos(0, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
