#pragma once

// A program run in the background by a test: started with an argument vector and an
// environment, its standard output and standard error written to files, signalled and waited
// for by the test. Killed and reaped if the test ends first.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::testing {

// The environment this process runs with, "NAME=value" entry by entry: for a background process
// started as this one was.
std::vector<std::string> thisEnvironment();

class BackgroundProcess {
  public:
    // Throws std::runtime_error when the program cannot be started. `ownGroup`: it leads a
    // process group of its own, as the children a program may end with their group do.
    BackgroundProcess(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& outputPath,
                      const std::string& errorPath, bool ownGroup = false);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signalNumber) const;

    // The wait status once the program has ended within `bound`; nothing while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds bound);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace tolvin::testing
