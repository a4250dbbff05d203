#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/engine/hid_idle_source.h"

namespace tolvin {

// Idle time as the desktop session counts it, asked over D-Bus. Under Wayland the X server's
// count (SystemHIDIdleSource) only sees input to X11 windows, so a user typing in a
// Wayland-native terminal would look idle; the compositor sees every input. Built on Qt's D-Bus
// module, so only the desktop application links it; the headless engine keeps the X count.
class SessionBusIdleSource final : public HIDIdleSource {
  public:
    // Asks the user's session bus, then `fallback` when no session service answers.
    explicit SessionBusIdleSource(std::unique_ptr<HIDIdleSource> fallback);
    // Asks the bus at `busAddress` instead (tests).
    SessionBusIdleSource(std::unique_ptr<HIDIdleSource> fallback, const std::string& busAddress);
    ~SessionBusIdleSource() override;
    SessionBusIdleSource(const SessionBusIdleSource&) = delete;
    SessionBusIdleSource& operator=(const SessionBusIdleSource&) = delete;

    // GNOME's Mutter idle monitor first, then the freedesktop screen saver's session idle time,
    // then the fallback. A service that is not there, answers an error or an answer of another
    // type, or does not answer within a quarter of a second, counts as not answering.
    double idleSeconds() const override;

  private:
    std::unique_ptr<HIDIdleSource> fallback_;
    std::string connectionName_;  // empty: the session bus
};

}  // namespace tolvin
