// The tray tests' program: a session bus of its own, started before the application first
// looks for the bus, and a home of its own, so that nothing a test does reaches the user's
// desktop session.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <cstdio>
#include <cstdlib>

#include "platform/tray/tray_bus_support.h"
#include "support/temp_dir.h"
#include "support/user_folders_env.h"

int main(int argc, char** argv) {
    const tolvin::testing::TempDir home;
    tolvin::testing::pointUserFoldersInto(home.str());
    unsetenv("XDG_CURRENT_DESKTOP");
    tolvin::tray::testing::PrivateSessionBus bus;
    const QString address = bus.start();
    if (address.isEmpty()) {
        std::fprintf(stderr, "cannot start a private session bus (dbus-daemon)\n");
        return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCursor::setPos(0, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
