#include <fmt/format.h>

#include "base/text/text.h"
#include "closeout/cloud/cloud_process_launcher.h"

namespace tolvin {
namespace {

std::string utf8OrEmpty(std::string bytes) {
    return text::isValidUtf8(bytes) ? std::move(bytes) : std::string();
}

}  // namespace

CloudProcessResult SystemCloudProcessLauncher::launch(const std::string& executablePath,
                                                      const std::vector<std::string>& arguments,
                                                      const std::string& promptStdin,
                                                      const std::string& workingDirectory) const {
    process::Spec spec{executablePath,       arguments,   workingDirectory,
                       options_.environment, promptStdin, options_.limits};
    process::Result result;
    try {
        result = process::run(spec);
    } catch (const process::StartError& error) {
        throw CloudLaunchError(error.what());
    }
    switch (result.ending) {
        case process::Result::Ending::timedOut:
            throw CloudLaunchError(
                fmt::format("stopped after running longer than the time limit of {} seconds",
                            std::chrono::duration<double>(options_.limits.timeLimit).count()),
                true);
        case process::Result::Ending::outputCapExceeded:
            throw CloudLaunchError(
                fmt::format("stopped after writing more than the output limit of {} bytes",
                            options_.limits.maxOutputBytes),
                true);
        case process::Result::Ending::exited:
        case process::Result::Ending::signaled:
            break;
    }
    return CloudProcessResult{static_cast<std::int32_t>(result.status),
                              utf8OrEmpty(std::move(result.standardOutput)),
                              utf8OrEmpty(std::move(result.standardError))};
}

}  // namespace tolvin
