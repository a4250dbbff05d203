#pragma once

// xfwm4 run on the test's display for as long as the object lives, with its compositor on or
// off, in a session bus of its own (it keeps its settings behind one). Windows then get the
// frames, stacking and, with the compositor on, the off-screen composition a desktop gives them.

#include <memory>
#include <string>

namespace tolvin::testing {
class BackgroundProcess;
}

namespace tolvin::shellapp::testing {

class WindowManagerSession {
  public:
    enum class Compositor { on, off };

    // Whether xfwm4 and the bus launcher it needs are installed here.
    static bool available();

    // Starts xfwm4 in place of any window manager the display has and waits until it manages
    // the screen in the asked mode. Throws std::runtime_error when it does not within a bound.
    WindowManagerSession(Compositor compositor, const std::string& logFolder);
    ~WindowManagerSession();
    WindowManagerSession(const WindowManagerSession&) = delete;
    WindowManagerSession& operator=(const WindowManagerSession&) = delete;

  private:
    std::unique_ptr<::tolvin::testing::BackgroundProcess> session_;
};

}  // namespace tolvin::shellapp::testing
