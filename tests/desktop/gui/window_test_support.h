#pragma once

// Helpers of the window tests: waiting on the event loop, running script in a page, and
// screenshots of a window's area of the virtual display into the build folder.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWebEnginePage>
#include <QWidget>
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

}  // namespace tolvin::shellapp::testing
