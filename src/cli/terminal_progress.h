#pragma once

#include <atomic>

#include "meter/session/meter_options.h"

namespace tolvin::cli {

// "reading transcripts: N of M files" on one updating line of stderr, shown only while stderr
// is a terminal (a log file or a pipe would fill with carriage returns).
class TerminalProgress {
  public:
    TerminalProgress();
    // Draws the line; nothing when stderr is not a terminal. Called from one thread at a time.
    void show(const MeterProgress& progress);
    // A callback that shows progress; empty when stderr is not a terminal.
    MeterProgressCallback callback();
    // Erases the line when one was drawn, so that what follows starts on a clean line.
    void clear();

  private:
    bool terminal_;
    std::atomic<bool> shown_{false};
};

}  // namespace tolvin::cli
