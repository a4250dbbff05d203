#pragma once

// The seam between a cloud dispatch and the operating system: one child process, a prompt on
// its standard input, its two outputs and its exit status. It knows nothing of the tool it
// runs, of prompts or of JSON.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/processes/process.h"
#include "closeout/cloud/cloud_run_quit.h"
#include "closeout/store/cloud_dispatch_record.h"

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

// Whose run a launch is: the chat being finished and the run's record as it stands at the
// launch, with the chat's transcript and its size then, which a launcher that keeps run files
// writes into one.
struct CloudLaunchNote {
    std::string chatSessionId;
    CloudDispatchRecord record;
    std::string transcriptPath;
    std::optional<std::int64_t> transcriptSize;
};

// Why a run that ran past its time limit was stopped: what its record keeps.
std::string timeLimitMessage(std::chrono::milliseconds limit);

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

    // The same for a run noted as the given chat's; by default the note is not kept.
    virtual CloudProcessResult launchNoted(const CloudLaunchNote& note,
                                           const std::string& executablePath,
                                           const std::vector<std::string>& arguments,
                                           const std::string& promptStdin,
                                           const std::string& workingDirectory) const {
        (void)note;
        return launch(executablePath, arguments, promptStdin, workingDirectory);
    }
};

// Starts a real process. A child that runs past the time limit, or writes more than the cap
// on either output, is stopped with its whole process group and the launch throws; so is one
// that runs when the program quits, the launch then failing with kQuitDuringFinish.
class SystemCloudProcessLauncher final : public CloudProcessLauncher {
  public:
    struct Options {
        process::Limits limits;
        // "NAME=value" entries; nothing: the child inherits this process's environment.
        std::optional<std::vector<std::string>> environment;
        // Watched by every launch; raised before one, nothing is started.
        CloudRunQuit* quit = nullptr;
        // The store base whose run files (cloud_run_file.h) a noted launch writes: before the
        // child starts, and again with its id and start time once it runs. The child's
        // standard output then goes to the run's result file beside it, where a later start
        // finds the envelope of a run that outlived this program. Removing both once the run
        // is recorded is the caller's. Nothing: no run files.
        std::optional<std::string> runFileBase;
    };

    SystemCloudProcessLauncher() = default;
    explicit SystemCloudProcessLauncher(Options options) : options_(std::move(options)) {}

    CloudProcessResult launch(const std::string& executablePath,
                              const std::vector<std::string>& arguments,
                              const std::string& promptStdin,
                              const std::string& workingDirectory) const override;
    CloudProcessResult launchNoted(const CloudLaunchNote& note, const std::string& executablePath,
                                   const std::vector<std::string>& arguments,
                                   const std::string& promptStdin,
                                   const std::string& workingDirectory) const override;

  private:
    CloudProcessResult run(const CloudLaunchNote* note, const std::string& executablePath,
                           const std::vector<std::string>& arguments,
                           const std::string& promptStdin,
                           const std::string& workingDirectory) const;

    Options options_;
};

}  // namespace tolvin
