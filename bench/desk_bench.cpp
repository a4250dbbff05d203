// desk_bench FEED_JSON [SECONDS] [BOARD_HTML] [open|closed]
//
// Opens the desk window with the system's seams and settings (point HOME, the XDG folders and
// ZEMBER_ROOT at a scratch home and the history), hands it the feed every two seconds with a new
// "generated_at", as the engine writes it, and prints the CPU time of the process and of the web
// engine's helper processes below it as a share of one core over SECONDS (default 60) after a
// warm-up of ten seconds, with the process's resident memory. "closed" closes the desk at the
// end of the warm-up, as a user does, and measures the desk left hidden.
// Run it under a display server (bench/desk_idle.sh starts Xvfb) or with QT_QPA_PLATFORM=offscreen.

#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/desk/desk_view_model.h"
#include "base/time/iso8601.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/gui/desk/qt_desk_pasteboard.h"
#include "desktop/gui/page_host/scene_backend.h"
#include "feed/feed_json.h"
#include "platform/desk/system_desk_dependencies.h"

namespace {

struct ProcessTimes {
    pid_t parent = 0;
    double cpuSeconds = 0;  // user and system, all threads
};

// Every process's parent and CPU time, from /proc.
std::map<pid_t, ProcessTimes> allProcesses() {
    std::map<pid_t, ProcessTimes> processes;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return processes;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The name in parentheses may hold spaces: the fields start after its last ")".
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::vector<std::string> field;
        for (std::string f; fields >> f && field.size() < 13;) field.push_back(f);
        if (field.size() < 13) continue;
        // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
        processes[pid] = {pid_t(std::stol(field[1])),
                          (std::stod(field[11]) + std::stod(field[12])) / ticks};
    }
    closedir(proc);
    return processes;
}

struct TreeCpu {
    double own = 0;
    double helpers = 0;  // every process below this one: the web engine's zygote and renderers
};

TreeCpu treeCpuSeconds() {
    const auto processes = allProcesses();
    TreeCpu tree;
    std::vector<pid_t> below{getpid()};
    for (std::size_t i = 0; i < below.size(); ++i) {
        const auto found = processes.find(below[i]);
        if (found == processes.end()) continue;
        (i == 0 ? tree.own : tree.helpers) += found->second.cpuSeconds;
        for (const auto& [pid, times] : processes) {
            if (times.parent == below[i]) below.push_back(pid);
        }
    }
    return tree;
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
        std::fprintf(stderr, "usage: desk_bench FEED_JSON [SECONDS] [BOARD_HTML] [open|closed]\n");
        return 2;
    }
    QApplication app(argc, argv);
    // The application keeps running with every window closed; so must the closed desk here.
    app.setQuitOnLastWindowClosed(false);
    // The web views draw as the application's do.
    tolvin::shellapp::SceneBackend::chooseForThisDisplay();
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // Handed on as the application hands on what it read, without a copy per feed: a copy of
    // thousands of chats would be the benchmark's own cost.
    std::optional<tolvin::Feed> feed;
    try {
        feed = tolvin::FeedJson::decode(text.str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "desk_bench: %s: %s\n", argv[1], error.what());
        return 1;
    }
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 60;
    tolvin::shellapp::DeskWindowOptions options;
    options.viewModel =
        std::make_unique<tolvin::desk::DeskViewModel>(tolvin::desk::SystemDesk::dependencies(
            std::make_shared<tolvin::shellapp::QtDeskPasteboard>(),
            tolvin::shellapp::mainThreadExecutor()));
    if (argc > 3 && argv[3][0] != '\0') options.boardPagePath = std::string(argv[3]);
    const bool closed = argc > 4 && std::string(argv[4]) == "closed";
    tolvin::shellapp::DeskWindowController desk(std::move(options));
    desk.push(feed);
    desk.show();

    int feeds = 0;
    QTimer tick;
    tick.setInterval(2000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        feed->generatedAt = tolvin::iso8601::formatWithFraction(nowUnix());
        desk.push(feed);
        ++feeds;
    });
    tick.start();

    TreeCpu cpuStart;
    QElapsedTimer wall;
    QTimer::singleShot(10000, [&] {
        if (closed) desk.window().close();
        cpuStart = treeCpuSeconds();
        feeds = 0;
        wall.start();
    });
    QTimer::singleShot(10000 + seconds * 1000, [&] {
        const TreeCpu cpuEnd = treeCpuSeconds();
        const double own = cpuEnd.own - cpuStart.own;
        const double helpers = cpuEnd.helpers - cpuStart.helpers;
        const double elapsed = wall.elapsed() / 1000.0;
        std::printf(
            "%s  desk %s  chats %zu  feeds %d  wall %.1f s  cpu %.2f s + helpers %.2f s  "
            "share of a core %.2f%% (helpers %.2f%%)  rss %ld MiB\n",
            qPrintable(QGuiApplication::platformName()), closed ? "closed" : "open",
            feed->sessionsAll.empty() ? feed->sessions.size() : feed->sessionsAll.size(), feeds,
            elapsed, own, helpers, 100.0 * (own + helpers) / elapsed, 100.0 * helpers / elapsed,
            residentKiB() / 1024);
        app.quit();
    });
    return app.exec();
}
