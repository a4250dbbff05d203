#include "desktop/program/display_end.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop/program/system_log.h"

namespace tolvin::shellapp {
namespace {

// Set while an object lives; read by the handler on whichever thread Qt warns from.
QtMessageHandler previousHandler = nullptr;
std::function<void()>* terminationSteps = nullptr;
std::thread::id mainThread;
std::atomic<bool> ending{false};
std::atomic<bool> handedToMainThread{false};

// Both of Qt 6's lines for it, from the event dispatch ("The X11 connection broke (error N).
// Did the X11 server die?") and from Xlib's I/O error handler ("The X11 connection broke: …").
bool saysTheDisplayEnded(const QString& message) {
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

[[noreturn]] void endProcess() {
    std::fflush(nullptr);
    std::_Exit(0);
}

// Another thread met the broken connection (Xlib's handler runs on the thread that used the
// display): returning would let Xlib call exit() from it. The main thread ends the process.
[[noreturn]] void waitForTheEnd() {
    for (;;) ::pause();
}

void endOnMainThread(bool fromAnotherThread) {
    if (ending.exchange(true)) {
        // Handed over from another thread while the steps already run: they end the process.
        if (fromAnotherThread) return;
        // The break met again inside the steps themselves: returning would reach exit().
        endProcess();
    }
    logLine("tolvin: the display has ended; quitting");
    (*terminationSteps)();
    endProcess();
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    previousHandler(type, context, message);
    if (terminationSteps == nullptr || !saysTheDisplayEnded(message)) return;
    if (std::this_thread::get_id() == mainThread) endOnMainThread(false);
    if (!handedToMainThread.exchange(true)) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { endOnMainThread(true); }, Qt::QueuedConnection);
    }
    waitForTheEnd();
}

}  // namespace

DisplayEnd::DisplayEnd(std::function<void()> runTerminationSteps) {
    if (terminationSteps != nullptr) return;
    terminationSteps = new std::function<void()>(std::move(runTerminationSteps));
    mainThread = std::this_thread::get_id();
    previousHandler = qInstallMessageHandler(onMessage);
    installed_ = true;
}

DisplayEnd::~DisplayEnd() {
    if (!installed_) return;
    qInstallMessageHandler(previousHandler);
    delete terminationSteps;
    terminationSteps = nullptr;
}

}  // namespace tolvin::shellapp
