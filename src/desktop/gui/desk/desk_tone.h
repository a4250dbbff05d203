#pragma once

// The palette colour of a tone the desk model names.

#include <QColor>

#include "app/desk/desk_view_texts.h"
#include "desktop/gui/desk_colors.h"

namespace tolvin::shellapp {

inline QColor toneColor(desk::DeskTone tone) {
    switch (tone) {
        case desk::DeskTone::t0:
            return DeskColor::t0();
        case desk::DeskTone::t1:
            return DeskColor::t1();
        case desk::DeskTone::t2:
            return DeskColor::t2();
        case desk::DeskTone::accent:
            return DeskColor::accent();
        case desk::DeskTone::alert:
            return DeskColor::alert();
    }
    return DeskColor::t1();
}

}  // namespace tolvin::shellapp
