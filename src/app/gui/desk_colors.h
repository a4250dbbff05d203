#pragma once

// The desk's own dark palette, shared by every desk view and the settings window's cards (opaque
// text inks where the Register palette has translucent ones). Views name colours by token,
// never by value.

#include <QColor>
#include <QString>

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
inline QColor alert() {
    return QColor(230, 57, 70);
}
inline QColor dotQuiet() {
    return QColor(111, 127, 106);
}
inline QColor dotWatch() {
    return QColor(176, 141, 87);
}

// "rgba(r,g,b,a)" for style sheets.
inline QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}
}  // namespace tolvin::shellapp::DeskColor
