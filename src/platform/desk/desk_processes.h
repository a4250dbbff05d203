#pragma once

// Starting the desk's helper programs: a terminal or a file manager is started and left to
// run on its own; a short D-Bus call is run to its end within a bound. Both take an absolute
// executable and an argument vector, never a shell string.

#include <optional>

#include "base/processes/process.h"

namespace tolvin::desk {

class DetachedProcessStarting {
  public:
    virtual ~DetachedProcessStarting() = default;
    // Starts the program and returns without waiting; false when it could not be started.
    virtual bool start(const process::Spec& spec) = 0;
};

class ProcessRunning {
  public:
    virtual ~ProcessRunning() = default;
    // Runs the program to its end within the spec's limits; nothing when it could not start.
    virtual std::optional<process::Result> run(const process::Spec& spec) = 0;
};

// The child gets /dev/null for its standard streams and a process group of its own, so it
// outlives the desk; a thread of its own waits for it, so it leaves no zombie behind.
class SystemDetachedProcessStarter final : public DetachedProcessStarting {
  public:
    bool start(const process::Spec& spec) override;
};

class SystemProcessRunner final : public ProcessRunning {
  public:
    std::optional<process::Result> run(const process::Spec& spec) override;
};

}  // namespace tolvin::desk
