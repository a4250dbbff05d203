#include "desktop/gui/widgets/window_frame_keeper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "desktop/gui/widgets/window_fit.h"
#include "app/shell/window_frames.h"

namespace tolvin::shellapp {

namespace {
constexpr int kSettleMs = 250;
constexpr double kLargestCoordinate = 1e6;
// A side shorter than this part of the window's default on the current screen marks a frame
// held to a smaller or more scaled screen, not one the user chose here.
constexpr double kSmallestShareOfDefault = 0.8;

bool muchSmallerThan(QSize size, QSize defaultSize) {
    return size.width() < kSmallestShareOfDefault * defaultSize.width() ||
           size.height() < kSmallestShareOfDefault * defaultSize.height();
}
}  // namespace

void centreOnScreen(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window.geometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

WindowFrameKeeper::WindowFrameKeeper(QWidget& window, std::string name, UserDefaults defaults)
    : QObject(&window), window_(window), name_(std::move(name)), defaults_(std::move(defaults)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &WindowFrameKeeper::saveNow);
    restoreFrameOrCentre(window_, name_, defaults_);
    window_.installEventFilter(this);
}

void restoreFrameOrCentre(QWidget& window, const std::string& name,
                          const UserDefaults& defaults) {
    const auto geometry = restorableFrame(window, name, defaults);
    if (!geometry) {
        centreOnScreen(window);
        return;
    }
    window.setGeometry(*geometry);
}

std::optional<QRect> restorableFrame(const QWidget& window, const std::string& name,
                                     const UserDefaults& defaults) {
    const auto frame = WindowFrameStore::load(name, defaults);
    if (!frame) return std::nullopt;
    // Figures no screen could hold (not finite, or far beyond any desktop) are no frame.
    for (double value : {frame->x, frame->y, frame->width, frame->height}) {
        if (!std::isfinite(value) || std::fabs(value) > kLargestCoordinate) return std::nullopt;
    }
    // The stored size is raised to the window's minimum: a frame from an older, smaller
    // window never makes it smaller than it may be.
    const QSize minimum = window.minimumSize();
    const QRect geometry(static_cast<int>(frame->x), static_cast<int>(frame->y),
                         std::max(static_cast<int>(frame->width), minimum.width()),
                         std::max(static_cast<int>(frame->height), minimum.height()));
    // A frame left on a screen that is gone would open the window where nobody sees it; one
    // saved before the screen was scaled up is held to what fits now.
    const QRect restored = WindowFit::fitted(window, geometry);
    // One held to a smaller screen (a laptop's, scaled) would open cramped on a larger one:
    // the window opens at its default size here instead.
    if (muchSmallerThan(restored.size(), window.size())) return std::nullopt;
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(geometry)) return restored;
    }
    return std::nullopt;
}

void WindowFrameKeeper::saveNow() {
    settle_.stop();
    const QRect g = window_.geometry();
    WindowFrameStore::save({static_cast<double>(g.x()), static_cast<double>(g.y()),
                            static_cast<double>(g.width()), static_cast<double>(g.height())},
                           name_, defaults_);
}

bool WindowFrameKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                if (window_.isVisible()) settle_.start();
                break;
            case QEvent::Close:
                saveNow();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvin::shellapp
