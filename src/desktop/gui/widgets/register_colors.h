#pragma once

// The application's palette for the Qt surfaces: the same values the board page uses.

#include <QColor>

namespace tolvin::shellapp::Register {
inline QColor bg0() {
    return QColor(31, 30, 28);
}
inline QColor bg1() {
    return QColor(38, 37, 35);
}
inline QColor bg2() {
    return QColor(45, 43, 40);
}
inline QColor t0() {
    return QColor(242, 240, 233);
}
inline QColor t1() {
    return QColor(242, 240, 233, qRound(0.72 * 255));
}
inline QColor t2() {
    return QColor(242, 240, 233, qRound(0.5 * 255));
}
inline QColor t1Solid() {
    return QColor(184, 181, 172);
}
inline QColor t2Solid() {
    return QColor(128, 125, 116);
}
inline QColor hairline() {
    return QColor(242, 240, 233, qRound(0.08 * 255));
}
inline QColor rule() {
    return QColor(242, 240, 233, qRound(0.16 * 255));
}
inline QColor accent() {
    return QColor(217, 119, 87);
}
inline QColor alert() {
    return QColor(230, 57, 70);
}
}  // namespace tolvin::shellapp::Register
