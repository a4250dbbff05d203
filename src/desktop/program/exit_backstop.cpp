#include "desktop/program/exit_backstop.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop/program/system_log.h"

namespace tolvin::shellapp {
namespace {

// Kept for the life of the process: exit handlers cannot be taken back.
std::function<bool()>* terminatingNow = nullptr;
std::function<void()>* terminationSteps = nullptr;
std::thread::id mainThread;

void endBeforeTheOtherHandlers() {
    if (std::this_thread::get_id() == mainThread && !(*terminatingNow)()) {
        logLine("tolvin: exit was called; quitting");
        (*terminationSteps)();
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

void installExitBackstop(std::function<bool()> terminating,
                         std::function<void()> runTerminationSteps) {
    if (terminationSteps != nullptr) return;
    terminatingNow = new std::function<bool()>(std::move(terminating));
    terminationSteps = new std::function<void()>(std::move(runTerminationSteps));
    mainThread = std::this_thread::get_id();
    OPENSSL_init_crypto(0, nullptr);
    std::atexit(endBeforeTheOtherHandlers);
}

}  // namespace tolvin::shellapp
