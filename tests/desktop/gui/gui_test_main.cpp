// The desktop tests' program: a home of its own even when run by hand without run_with_tray.sh,
// so nothing a test does (the web engine's profile and the user defaults included) may reach
// the real home folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>

#include "support/temp_dir.h"
#include "support/user_folders_env.h"

int main(int argc, char** argv) {
    const tolvin::testing::TempDir home;
    tolvin::testing::pointUserFoldersInto(home.str());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The pointer in a corner no window covers, so no hover look is taken for a rest state.
    QCursor::setPos(0, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
