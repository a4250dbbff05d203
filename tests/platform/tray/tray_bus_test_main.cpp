// The tray tests' program: a session bus of its own, started before the application first
// looks for the bus, and a home of its own, so that nothing a test does reaches the user's
// desktop session.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/tray/tray_bus_support.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    const tolvin::testing::TempDir home;
    for (const auto& [name, sub] : {std::pair{"HOME", ""},
                                    {"XDG_DATA_HOME", "/.local/share"},
                                    {"XDG_CONFIG_HOME", "/.config"},
                                    {"XDG_CACHE_HOME", "/.cache"}}) {
        setenv(name, (home.str() + sub).c_str(), 1);
    }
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
