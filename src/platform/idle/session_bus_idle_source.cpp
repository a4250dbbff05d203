#include "platform/idle/session_bus_idle_source.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/idle/system_hid_idle_source.h"

namespace tolvin {
namespace {

using std::chrono::steady_clock;

// Asked once per feed on the engine's tick: a stuck bus or service must not hold the tick up.
// Bounds the connection's greeting and each call alike.
constexpr std::chrono::microseconds kTimeout{200'000};

// Messages read while connected but never waited for (a late reply, the bus's greeting signal)
// are dropped at each ask; a peer that keeps sending cannot keep the tick in this loop.
constexpr int kMostDiscardedPerAsk = 64;

struct IdleService {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
};

// In the order asked. Both answer milliseconds: Mutter as an unsigned 64-bit count, the screen
// saver (KDE and others) as an unsigned 32-bit one. GNOME also owns the screen saver's name but
// answers its idle-time call with an error, so GNOME is asked through Mutter.
constexpr IdleService kMutterIdleMonitor{"org.gnome.Mutter.IdleMonitor",
                                         "/org/gnome/Mutter/IdleMonitor/Core",
                                         "org.gnome.Mutter.IdleMonitor", "GetIdletime"};
constexpr IdleService kScreenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver", "GetSessionIdleTime"};

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Closed without flushing: a flush waits without limit for a bus that stopped reading, and
// nothing this source sends outlives its own call.
void closeBus(sd_bus* bus) {
    if (bus != nullptr) sd_bus_close_unref(bus);
}

void discardUnread(sd_bus* bus) {
    for (int i = 0; i < kMostDiscardedPerAsk && sd_bus_process(bus, nullptr) > 0; ++i) {
    }
}

// sd-bus authenticates and says hello in the background of its first call, waiting up to its
// own default of many seconds; this waits for both within the timeout instead.
bool greetedInTime(sd_bus* bus) {
    const steady_clock::time_point deadline = steady_clock::now() + kTimeout;
    for (;;) {
        const int ready = sd_bus_is_ready(bus);
        if (ready != 0) return ready > 0;
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return false;
        if (processed > 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus, left.count()) < 0) return false;
    }
}

// Started, not yet greeted; null when the address is unusable or nothing listens there.
sd_bus* startBus(const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        // DBUS_SESSION_BUS_ADDRESS, else the user's runtime folder's "bus"; never starts a bus.
        return sd_bus_open_user(&bus) >= 0 ? bus : nullptr;
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        closeBus(bus);
        return nullptr;
    }
    return bus;
}

std::optional<double> millisecondsAsSeconds(sd_bus_message* reply) {
    const std::string_view signature = sd_bus_message_get_signature(reply, 1);
    if (signature == "t") {
        std::uint64_t milliseconds = 0;
        if (sd_bus_message_read_basic(reply, 't', &milliseconds) < 0) return std::nullopt;
        return static_cast<double>(milliseconds) / 1000.0;
    }
    if (signature == "u") {
        std::uint32_t milliseconds = 0;
        if (sd_bus_message_read_basic(reply, 'u', &milliseconds) < 0) return std::nullopt;
        return static_cast<double>(milliseconds) / 1000.0;
    }
    return std::nullopt;
}

std::optional<double> ask(sd_bus* bus, const IdleService& idle) {
    sd_bus_message* created = nullptr;
    if (sd_bus_message_new_method_call(bus, &created, idle.service, idle.path, idle.interface,
                                       idle.method) < 0) {
        return std::nullopt;
    }
    const Message call(created);
    sd_bus_message_set_auto_start(call.get(), 0);  // a service is never started only to be asked
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* received = nullptr;
    const int result = sd_bus_call(bus, call.get(), kTimeout.count(), &error, &received);
    sd_bus_error_free(&error);
    if (result < 0) return std::nullopt;
    const Message reply(received);
    return millisecondsAsSeconds(reply.get());
}

}  // namespace

SessionBusIdleSource::SessionBusIdleSource(std::unique_ptr<HIDIdleSource> fallback)
    : fallback_(std::move(fallback)) {}

SessionBusIdleSource::SessionBusIdleSource(std::unique_ptr<HIDIdleSource> fallback,
                                           std::string busAddress)
    : fallback_(std::move(fallback)), busAddress_(std::move(busAddress)) {}

SessionBusIdleSource::~SessionBusIdleSource() {
    closeBus(bus_);
}

sd_bus* SessionBusIdleSource::connection() const {
    if (bus_ != nullptr) {
        discardUnread(bus_);  // also reads the end of a bus that went away
        if (sd_bus_is_open(bus_) > 0) return bus_;
        closeBus(bus_);
        bus_ = nullptr;
    }
    sd_bus* bus = startBus(busAddress_);
    if (bus == nullptr) return nullptr;
    if (!greetedInTime(bus)) {
        closeBus(bus);
        return nullptr;
    }
    bus_ = bus;
    return bus_;
}

double SessionBusIdleSource::idleSeconds() const {
    {
        const std::lock_guard guard(mutex_);
        if (sd_bus* bus = connection()) {
            for (const IdleService& idle : {kMutterIdleMonitor, kScreenSaver}) {
                if (const std::optional<double> seconds = ask(bus, idle)) return *seconds;
            }
        }
    }
    return fallback_ ? fallback_->idleSeconds() : 0;
}

std::unique_ptr<HIDIdleSource> systemIdleSource() {
    return std::make_unique<SessionBusIdleSource>(std::make_unique<SystemHIDIdleSource>());
}

}  // namespace tolvin
