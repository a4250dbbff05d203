#pragma once

// The seam between a cloud dispatch and the operating system: one child process, a prompt on
// its standard input, its two outputs and its exit status. It knows nothing of the tool it
// runs, of prompts or of JSON.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/processes/process.h"

namespace tolvin {

struct CloudProcessResult {
    // The exit status, or the signal's number when a signal ended the child.
    std::int32_t exitCode = 0;
    // Everything written on each output, decoded as UTF-8; empty when the bytes are not valid
    // UTF-8 (never a partly decoded text).
    std::string stdoutText;
    std::string stderrText;
    bool operator==(const CloudProcessResult&) const = default;
};

// Why a launch produced no result. Its text is what the dispatch records.
struct CloudLaunchError : std::runtime_error {
    explicit CloudLaunchError(const std::string& what, bool childRan = false)
        : std::runtime_error(what), childRan(childRan) {}
    // The child was started and then stopped: whatever it did until then may have been billed.
    bool childRan = false;
};

class CloudProcessLauncher {
  public:
    virtual ~CloudProcessLauncher() = default;

    // Runs `executablePath` (absolute, used as given) with the arguments in the working
    // directory, writes the prompt as UTF-8 to its input and closes it, and returns once the
    // child has exited and both outputs have ended. A non-zero status is a result, not an
    // error. Throws CloudLaunchError when the child cannot be started or had to be stopped.
    virtual CloudProcessResult launch(const std::string& executablePath,
                                      const std::vector<std::string>& arguments,
                                      const std::string& promptStdin,
                                      const std::string& workingDirectory) const = 0;
};

// Starts a real process. A child that runs past the time limit, or writes more than the cap
// on either output, is stopped with its whole process group and the launch throws.
class SystemCloudProcessLauncher final : public CloudProcessLauncher {
  public:
    struct Options {
        process::Limits limits;
        // "NAME=value" entries; nothing: the child inherits this process's environment.
        std::optional<std::vector<std::string>> environment;
    };

    SystemCloudProcessLauncher() = default;
    explicit SystemCloudProcessLauncher(Options options) : options_(std::move(options)) {}

    CloudProcessResult launch(const std::string& executablePath,
                              const std::vector<std::string>& arguments,
                              const std::string& promptStdin,
                              const std::string& workingDirectory) const override;

  private:
    Options options_;
};

}  // namespace tolvin
