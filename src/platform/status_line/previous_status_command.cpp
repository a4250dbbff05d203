#include "platform/status_line/previous_status_command.h"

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
    process::Result result;
    try {
        result = process::run(spec);
    } catch (const process::StartError&) {
        return std::nullopt;
    }
    if (result.ending != process::Result::Ending::exited || result.status != 0) return std::nullopt;
    if (stop != nullptr && stop->load()) return std::nullopt;
    return std::move(result.standardOutput);
}

}  // namespace tolvin::PreviousStatusCommand
