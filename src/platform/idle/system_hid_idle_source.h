#pragma once

#include <string>

#include "daemon/engine/hid_idle_source.h"

namespace tolvin {

// Idle time from the X server (the screen-saver extension's idle counter). Without a
// reachable display (no DISPLAY, a server that does not answer, no extension) it answers 0.
class SystemHIDIdleSource final : public HIDIdleSource {
  public:
    // Uses DISPLAY at each call.
    SystemHIDIdleSource() = default;
    // Uses the given display name instead (tests).
    explicit SystemHIDIdleSource(std::string displayName) : displayName_(std::move(displayName)) {}

    double idleSeconds() const override;

  private:
    std::string displayName_;
};

}  // namespace tolvin
