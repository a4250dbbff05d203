#pragma once

// The desk's palette, which the settings window's views share: opaque text inks where the
// Register palette has translucent ones.

#include <QColor>

namespace tolvin::shellapp::DeskColor {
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
    return QColor(184, 181, 172);
}
inline QColor t2() {
    return QColor(148, 145, 138);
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
}  // namespace tolvin::shellapp::DeskColor
