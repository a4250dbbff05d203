// The windows' tests on a virtual display; each builds its window from the test itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The pointer in a corner no window covers, so no hover look is taken for the rest state.
    QCursor::setPos(0, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
