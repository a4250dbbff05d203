#pragma once

// An X server of the test's own (Xvfb, no listening on the network), which the test may end as
// a log-out ends a session's display.

#include <memory>
#include <string>

#include "support/background_process.h"

namespace tolvin::testing {

class OwnDisplay {
  public:
    // Whether Xvfb is installed; tests skip without it.
    static bool available();
    // Starts the server and waits until it takes connections; `folder` keeps its output.
    // Throws std::runtime_error when it does not start.
    explicit OwnDisplay(const std::string& folder);

    std::string name() const { return ":" + number_; }
    // The server's local socket.
    std::string socketPath() const { return "/tmp/.X11-unix/X" + number_; }
    // Ends the server and waits for it.
    void end();

  private:
    std::unique_ptr<BackgroundProcess> server_;
    std::string number_;
};

}  // namespace tolvin::testing
