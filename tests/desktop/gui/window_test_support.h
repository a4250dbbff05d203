#pragma once

// Helpers of the window tests: waiting on the event loop, running script in a page,
// screenshots of a window's area of the virtual display into the build folder, and the
// contrast of text as the display shows it.

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QScreen>
#include <QVariant>
#include <QWebEnginePage>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin::shellapp::testing {

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The script's result, or nothing when the page does not answer in time.
inline std::optional<QVariant> evaluate(QWebEnginePage& page, const QString& script) {
    std::optional<QVariant> result;
    page.runJavaScript(script, [&result](const QVariant& value) { result = value; });
    if (!waitFor([&] { return result.has_value(); }, 10000)) return std::nullopt;
    return result;
}

// How often this process's threads whose name starts with `prefix` have gone to sleep and woken
// since they started, from /proc: a thread that ticks on a timer shows as a count that climbs.
// Nothing when no thread has that name.
inline std::optional<long> threadWakeUps(const std::string& prefix) {
    std::optional<long> total;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name.rfind(prefix, 0) != 0) continue;
        std::ifstream status(task.path() / "status");
        constexpr std::string_view kField = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(kField, 0) == 0) {
                total = total.value_or(0) + std::stol(line.substr(kField.size()));
            }
        }
    }
    return total;
}

// Where a screenshot of that name goes: the build folder, never the checkout.
inline QString screenshotPath(const char* name) {
    QDir().mkpath(QStringLiteral(TOLVIN_SCREENSHOT_DIR));
    return QStringLiteral(TOLVIN_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
}

// What the display shows where the window is, its frame excluded.
inline void screenshot(QWidget& window, const char* name) {
    settle(300);
    const QRect g = window.geometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
        .save(screenshotPath(name));
}

// The relative luminance of an sRGB colour, as the accessibility guidelines define it.
inline double relativeLuminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The accessibility guidelines' contrast ratio of two colours, from 1 (the same) to 21.
inline double contrastRatio(const QColor& a, const QColor& b) {
    const auto [darker, lighter] = std::minmax(relativeLuminance(a), relativeLuminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// The contrast of the text the display shows in `area` (global coordinates) against its
// ground: the ground is the area's most common colour, the ink the pixel farthest from it,
// the core of a glyph. 1 when the area shows one colour only.
inline double textContrastOnScreen(const QRect& area) {
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) ++counts[shown.pixel(x, y)];
    }
    if (counts.isEmpty()) return 1;
    QRgb ground = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > counts.value(ground)) ground = it.key();
    }
    double contrast = 1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        contrast = std::max(contrast, contrastRatio(QColor(ground), QColor(it.key())));
    }
    return contrast;
}

}  // namespace tolvin::shellapp::testing
