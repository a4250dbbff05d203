// The desk window's tests run in a home of their own: nothing they do, the web engine's
// profile included, may reach the real home folder.

#include <gtest/gtest.h>

#include <QApplication>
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
