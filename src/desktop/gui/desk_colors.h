#pragma once

// The desk's own dark palette, shared by every desk view and the settings window's cards (opaque
// text inks where the Register palette has translucent ones). Views name colours by token,
// never by value.

#include <QColor>
#include <QString>

#include "desktop/gui/widgets/register_colors.h"

namespace tolvin::shellapp::DeskColor {
// The grounds, the lines and the two signal colours are the Register palette's own.
using Register::accent;
using Register::alert;
using Register::bg0;
using Register::bg1;
using Register::bg2;
using Register::hairline;
using Register::rule;
using Register::t0;

inline QColor t1() {
    return Register::t1Solid();
}
inline QColor t2() {
    return QColor(148, 145, 138);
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
