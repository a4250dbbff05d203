#pragma once

// How a program ends the cloud runs it started when it quits: a flag their launches watch (the
// child's process group is then stopped and the launch fails saying the program quit), and a
// count of the finishes still between their launch and their record in the chat's store, which
// the quit waits for so that no run ends unrecorded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvin {

class CloudRunQuit {
  public:
    // This process's: every finish of the desktop program goes through it.
    static CloudRunQuit& process();

    // Held by a finish from before its launch until its records are saved.
    class Hold {
      public:
        explicit Hold(CloudRunQuit& quit);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        CloudRunQuit& quit_;
    };

    bool requested() const { return requested_.load(); }
    const std::atomic<bool>& flag() const { return requested_; }

    // Raises the flag and waits until no finish holds on, at most `timeout`; true when none
    // does.
    bool requestAndWait(std::chrono::milliseconds timeout);

  private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable released_;
    int holds_ = 0;
};

}  // namespace tolvin
