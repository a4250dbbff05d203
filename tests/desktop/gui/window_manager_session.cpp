#include "window_manager_session.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/processes/executable_search.h"
#include "support/background_process.h"
#include "support/wait_until.h"

namespace tolvin::shellapp::testing {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> installed(std::string_view name) {
    const char* path = std::getenv("PATH");
    return findExecutableOnPath(name, path ? path : "");
}

// Whether the display has a window manager, and a compositor, holding their selections.
struct ScreenManagers {
    bool windowManager = false;
    bool compositor = false;
};

ScreenManagers screenManagers() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("cannot open the display");
    const std::string screen = std::to_string(DefaultScreen(display));
    const auto owned = [display](const std::string& selection) {
        return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
    };
    const ScreenManagers managers{owned("WM_S" + screen), owned("_NET_WM_CM_S" + screen)};
    XCloseDisplay(display);
    return managers;
}

// The processes named `name` that `parent` started and that still run, as their ids.
std::vector<pid_t> childrenOf(pid_t parent, std::string_view name) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The name in parentheses may hold spaces: the fields after it are read from its end.
        const auto nameStart = line.find('(');
        const auto nameEnd = line.rfind(')');
        if (nameStart == std::string::npos || nameEnd == std::string::npos) continue;
        if (std::string_view(line).substr(nameStart + 1, nameEnd - nameStart - 1) != name) continue;
        std::istringstream rest(line.substr(nameEnd + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
    }
    return children;
}

std::vector<std::string> environmentWithoutAccessibilityBus() {
    std::vector<std::string> environment = ::tolvin::testing::thisEnvironment();
    // Else the toolkit starts an accessibility bus that outlives the session.
    environment.emplace_back("NO_AT_BRIDGE=1");
    return environment;
}

}  // namespace

bool WindowManagerSession::available() {
    return installed("xfwm4").has_value() && installed("dbus-run-session").has_value();
}

WindowManagerSession::WindowManagerSession(Compositor compositor, const std::string& logFolder) {
    const auto launcher = installed("dbus-run-session");
    if (!launcher) throw std::runtime_error("dbus-run-session is not installed");
    const bool composing = compositor == Compositor::on;
    session_ = std::make_unique<::tolvin::testing::BackgroundProcess>(
        *launcher,
        std::vector<std::string>{"--", "xfwm4", "--replace",
                                 composing ? "--compositor=on" : "--compositor=off"},
        environmentWithoutAccessibilityBus(), logFolder + "/xfwm4.out", logFolder + "/xfwm4.err");
    const bool managing = ::tolvin::testing::waitUntil(
        [composing] {
            const ScreenManagers managers = screenManagers();
            return managers.windowManager && managers.compositor == composing;
        },
        20s);
    if (!managing) throw std::runtime_error("xfwm4 did not take the screen; see " + logFolder);
}

WindowManagerSession::~WindowManagerSession() {
    // The bus launcher ends once xfwm4 does; a signal to the launcher would leave xfwm4 running.
    const auto managers = childrenOf(session_->pid(), "xfwm4");
    for (pid_t child : managers) ::kill(child, SIGTERM);
    if (session_->waitFor(10s)) return;
    for (pid_t child : managers) ::kill(child, SIGKILL);
}

}  // namespace tolvin::shellapp::testing
