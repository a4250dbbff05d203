// desk_bench FEED_JSON [SECONDS] [BOARD_HTML]
//
// Opens the desk window with the system's seams and settings (point HOME, the XDG folders and
// ZEMBER_ROOT at a scratch home and the history), hands it the feed every two seconds with a new
// "generated_at", as the engine writes it, and prints the process's CPU time as a share of one
// core over SECONDS (default 60) after a warm-up of ten seconds, with its resident memory.
// Run it under a display server or with QT_QPA_PLATFORM=offscreen.

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/desk/desk_view_model.h"
#include "app/gui/desk/desk_window_controller.h"
#include "base/time/iso8601.h"
#include "feed/feed_json.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

double nowUnix() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: desk_bench FEED_JSON [SECONDS] [BOARD_HTML]\n");
        return 2;
    }
    QApplication app(argc, argv);
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    tolvin::Feed feed;
    try {
        feed = tolvin::FeedJson::decode(text.str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "desk_bench: %s: %s\n", argv[1], error.what());
        return 1;
    }
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 60;
    tolvin::shellapp::DeskWindowOptions options;
    if (argc > 3) options.boardPagePath = std::string(argv[3]);
    tolvin::shellapp::DeskWindowController desk(std::move(options));
    desk.push(feed);
    desk.show();

    int feeds = 0;
    QTimer tick;
    tick.setInterval(2000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        feed.generatedAt = tolvin::iso8601::formatWithFraction(nowUnix());
        desk.push(feed);
        ++feeds;
    });
    tick.start();

    double cpuStart = 0;
    QElapsedTimer wall;
    QTimer::singleShot(10000, [&] {
        cpuStart = cpuSeconds();
        feeds = 0;
        wall.start();
    });
    QTimer::singleShot(10000 + seconds * 1000, [&] {
        const double cpu = cpuSeconds() - cpuStart;
        const double elapsed = wall.elapsed() / 1000.0;
        std::printf(
            "chats %zu  feeds %d  wall %.1f s  cpu %.2f s  share of a core %.2f%%  rss %ld MiB\n",
            feed.sessionsAll.empty() ? feed.sessions.size() : feed.sessionsAll.size(), feeds,
            elapsed, cpu, 100.0 * cpu / elapsed, residentKiB() / 1024);
        app.quit();
    });
    return app.exec();
}
