#include "desktop/program/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace tolvin::shellapp {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read on the main thread: a handler may do no more than write().
int wakePipe[2] = {-1, -1};

void onSignal(int) {
    // The handler runs between any two instructions of the thread it interrupts, which may be
    // about to read errno: a full pipe's EAGAIN must not reach it.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

// What each signal did before the handlers went in.
struct sigaction previous[std::size(kSignals)];

void installHandler() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &previous[i]);
    }
}

void restorePreviousHandlers() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &previous[i], nullptr);
    }
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> terminate) {
    if (wakePipe[0] >= 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [terminate = std::move(terminate)] {
        char buffer[16];
        while (::read(wakePipe[0], buffer, sizeof buffer) > 0) {
        }
        terminate();
    });
    installHandler();
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr) return;
    // The signals do what they did before; then nothing writes to the pipe.
    restorePreviousHandlers();
    delete notifier_;
    for (int& end : wakePipe) {
        ::close(end);
        end = -1;
    }
}

}  // namespace tolvin::shellapp
