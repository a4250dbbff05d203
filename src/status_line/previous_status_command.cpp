#include "status_line/previous_status_command.h"

#include "base/processes/process.h"

namespace tolvin::PreviousStatusCommand {

std::optional<std::string> run(const std::string& command, const std::string& input,
                               const std::atomic<bool>* stop) {
    process::Spec spec;
    spec.executable = "/bin/sh";
    spec.arguments = {"-c", command};
    spec.standardInput = input;
    spec.limits.timeLimit = kTimeLimit;
    spec.limits.maxOutputBytes = kMaxOutputBytes;
    spec.limits.stop = stop;
    spec.limits.stopGrace = kStopGrace;
    std::optional<std::string> output = process::outputOnSuccess(spec);
    if (stop != nullptr && stop->load()) return std::nullopt;
    return output;
}

}  // namespace tolvin::PreviousStatusCommand
