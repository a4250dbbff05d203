#include "desktop/gui/widgets/window_fit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tolvin::shellapp::WindowFit {
namespace {

// The window manager's title bar and borders, which the window's own size does not count.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

}  // namespace

QSize available(const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // No screen, or one that reports no area yet (a display going away or coming up): nothing
    // to hold the window to, rather than a window of one pixel.
    if (screen == nullptr || screen->availableGeometry().isEmpty()) {
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    }
    const QSize area = screen->availableGeometry().size();
    return {std::max(1, area.width() - kFrameWidth), std::max(1, area.height() - kFrameHeight)};
}

void apply(QWidget& window, QSize size, QSize minimum) {
    const QSize room = available(window);
    window.setMinimumSize(minimum.boundedTo(room));
    window.resize(size.boundedTo(room));
}

QRect fitted(const QWidget& window, const QRect& geometry) {
    return {geometry.topLeft(), geometry.size().boundedTo(available(window))};
}

}  // namespace tolvin::shellapp::WindowFit
