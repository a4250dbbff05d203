#include "base/processes/signal_shutdown.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace tolvin {
namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only use a lock-free flag");

extern "C" void raiseShutdown(int) {
    requested.store(true, std::memory_order_relaxed);
}

void install(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = raiseShutdown;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls, so a signal never turns a read into an error; reset
    // to the default after the first signal, so a second one ends the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(signalNumber, &action, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot handle signals");
    }
}

}  // namespace

SignalShutdown::SignalShutdown() {
    install(SIGINT);
    install(SIGTERM);
}

bool SignalShutdown::isRequested() const {
    return requested.load(std::memory_order_relaxed);
}

const std::atomic<bool>& SignalShutdown::flag() const {
    return requested;
}

}  // namespace tolvin
