#include "daemon/loop/loop_seams.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "daemon/loop/feed_writer.h"

namespace tolvin::Daemon {

LoopSeams LoopSeams::system() {
    LoopSeams seams;
    seams.now = FeedWriter::systemClock;
    seams.sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    seams.endProcess = [] {
        std::fflush(stdout);
        std::fflush(stderr);
        // Background passes may still be running: no destructors, no exit handlers.
        _exit(0);
    };
    return seams;
}

}  // namespace tolvin::Daemon
