#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "daemon/engine/hid_idle_source.h"

struct sd_bus;

namespace tolvin {

// Idle time as the desktop session counts it, asked over D-Bus. Under Wayland the X server's
// count (SystemHIDIdleSource) only sees input to X11 windows, so a user typing in a
// Wayland-native terminal would look idle; the compositor sees every input. Built on libsystemd's
// sd-bus, so the headless engine and the desktop application's engine ask alike, without Qt.
class SessionBusIdleSource final : public HIDIdleSource {
  public:
    // Asks the user's session bus, then `fallback` when no session service answers.
    explicit SessionBusIdleSource(std::unique_ptr<HIDIdleSource> fallback);
    // Asks the bus at `busAddress` instead (tests).
    SessionBusIdleSource(std::unique_ptr<HIDIdleSource> fallback, std::string busAddress);
    ~SessionBusIdleSource() override;
    SessionBusIdleSource(const SessionBusIdleSource&) = delete;
    SessionBusIdleSource& operator=(const SessionBusIdleSource&) = delete;

    // GNOME's Mutter idle monitor first, then the freedesktop screen saver's session idle time,
    // then the fallback. A service that is not there, answers an error or an answer of another
    // type, or does not answer within a fifth of a second, counts as not answering. The bus is
    // connected at the first call and again after it went away; no bus at all means the
    // fallback, silently.
    double idleSeconds() const override;

  private:
    // The open connection, made now when there is none or the last one closed; null when the
    // bus cannot be reached in time.
    sd_bus* connection() const;

    std::unique_ptr<HIDIdleSource> fallback_;
    std::string busAddress_;  // empty: the session bus
    mutable std::mutex mutex_;
    mutable sd_bus* bus_ = nullptr;
};

// The idle time every engine uses: the session's count where it offers one, else the X server's.
std::unique_ptr<HIDIdleSource> systemIdleSource();

}  // namespace tolvin
