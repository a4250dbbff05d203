#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/processes/process_identity.h"
#include "base/text/text.h"
#include "closeout/cloud/cloud_process_launcher.h"
#include "closeout/store/cloud_run_file.h"
#include "closeout/store/cloud_run_folder.h"

extern char** environ;

namespace tolvin {
namespace {

std::string utf8OrEmpty(std::string bytes) {
    return text::isValidUtf8(bytes) ? std::move(bytes) : std::string();
}

// The environment the child gets: the given one, else this process's, with the run's mark in
// place of any it held (this program started from inside another run's claude, say).
std::vector<std::string> markedEnvironment(const std::optional<std::vector<std::string>>& given,
                                           const std::string& mark) {
    std::vector<std::string> environment;
    if (given) {
        environment = *given;
    } else {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
    }
    const std::string markName = std::string(kRunMarkVariable) + "=";
    std::erase_if(environment,
                  [&markName](const std::string& entry) { return entry.starts_with(markName); });
    environment.push_back(CloudRunFiles::markEntry(mark));
    return environment;
}

// Writes the run's file before the child starts and again once it runs: a program that dies at
// any point from here on leaves what its next start needs to end the run and record it.
class RunFileKeeper {
  public:
    RunFileKeeper(const CloudLaunchNote* note, const std::optional<std::string>& base)
        : base_(note != nullptr ? base : std::nullopt) {
        if (!base_) return;
        run_.chatSessionId = note->chatSessionId;
        run_.record = note->record;
        run_.transcriptPath = note->transcriptPath;
        run_.transcriptSize = note->transcriptSize;
        // Named so that another session of the program, sharing this store base, leaves the
        // run alone while this program lives.
        if (std::optional<std::uint64_t> ticks = process::startTicks(::getpid())) {
            run_.ownerPid = ::getpid();
            run_.ownerStartTicks = static_cast<std::int64_t>(*ticks);
        }
        CloudRunFolder::Noted noted = CloudRunFolder::Noted::written;
        try {
            run_.mark = CloudRunFiles::newMark();
            noted = CloudRunFolder::writeFirst(run_, *base_, RealFileSystem::shared());
            if (noted == CloudRunFolder::Noted::written) {
                result_ = CloudRunFolder::createResult(*base_, run_.chatSessionId);
                // Written into the run file with the child's id: a later start reads as the
                // run's output only this very file.
                struct stat made {};
                if (::fstat(result_, &made) == 0) {
                    run_.resultInode = static_cast<std::int64_t>(made.st_ino);
                }
            }
        } catch (const std::exception& error) {
            // A run that could not be noted is not started: a crash would leave it unrecorded.
            throw CloudLaunchError(std::string("could not note the run: ") + error.what());
        }
        switch (noted) {
            case CloudRunFolder::Noted::written:
                break;
            case CloudRunFolder::Noted::finishingElsewhere:
                throw CloudLaunchError("another Tolvin is finishing this chat");
            case CloudRunFolder::Noted::earlierRunUnrecorded:
                throw CloudLaunchError(
                    "could not note the run: an earlier run of this chat is not recorded yet");
            case CloudRunFolder::Noted::nameTaken:
                throw CloudLaunchError(
                    "could not note the run: " +
                    CloudRunFiles::path(*base_, run_.chatSessionId).value_or("") +
                    " holds something else");
        }
    }

    ~RunFileKeeper() {
        if (result_ >= 0) ::close(result_);
    }
    RunFileKeeper(const RunFileKeeper&) = delete;
    RunFileKeeper& operator=(const RunFileKeeper&) = delete;

    // The file a noted run's standard output goes to; -1 (a pipe) for one not noted.
    int resultFile() const { return result_; }

    // The environment a noted run's child is started with; `given` for one not noted.
    std::optional<std::vector<std::string>> environment(
        const std::optional<std::vector<std::string>>& given) const {
        if (!base_ || !run_.mark) return given;
        return markedEnvironment(given, *run_.mark);
    }

    void started(int pid) {
        if (!base_) return;
        run_.pid = pid;
        if (std::optional<std::uint64_t> ticks = process::startTicks(pid)) {
            run_.startTicks = static_cast<std::int64_t>(*ticks);
        }
        CloudRunFiles::write(run_, *base_, RealFileSystem::shared());
    }

  private:
    std::optional<std::string> base_;
    CloudRunFile run_;
    int result_ = -1;
};

}  // namespace

std::string timeLimitMessage(std::chrono::milliseconds limit) {
    return fmt::format("stopped after running longer than the time limit of {} seconds",
                       std::chrono::duration<double>(limit).count());
}

CloudProcessResult SystemCloudProcessLauncher::launch(const std::string& executablePath,
                                                      const std::vector<std::string>& arguments,
                                                      const std::string& promptStdin,
                                                      const std::string& workingDirectory) const {
    return run(nullptr, executablePath, arguments, promptStdin, workingDirectory);
}

CloudProcessResult SystemCloudProcessLauncher::launchNoted(
    const CloudLaunchNote& note, const std::string& executablePath,
    const std::vector<std::string>& arguments, const std::string& promptStdin,
    const std::string& workingDirectory) const {
    return run(&note, executablePath, arguments, promptStdin, workingDirectory);
}

CloudProcessResult SystemCloudProcessLauncher::run(const CloudLaunchNote* note,
                                                   const std::string& executablePath,
                                                   const std::vector<std::string>& arguments,
                                                   const std::string& promptStdin,
                                                   const std::string& workingDirectory) const {
    CloudRunQuit* quit = options_.quit;
    if (quit != nullptr && quit->requested()) {
        throw CloudLaunchError(std::string(kQuitDuringFinish));
    }
    RunFileKeeper runFile(note, options_.runFileBase);
    process::Spec spec{executablePath,
                       arguments,
                       workingDirectory,
                       runFile.environment(options_.environment),
                       promptStdin,
                       options_.limits,
                       {},
                       runFile.resultFile()};
    if (quit != nullptr) spec.limits.stop = &quit->flag();
    spec.onStarted = [&runFile](int pid) { runFile.started(pid); };
    process::Result result;
    try {
        result = process::run(spec);
    } catch (const process::StartError& error) {
        throw CloudLaunchError(error.what());
    } catch (const std::exception& error) {
        throw CloudLaunchError(std::string("could not note the run: ") + error.what(), true);
    }
    // A child that ended by itself before the quit reached it stands as it ended.
    const bool cleanExit = result.ending == process::Result::Ending::exited && result.status == 0;
    if (quit != nullptr && quit->requested() && !cleanExit) {
        throw CloudLaunchError(std::string(kQuitDuringFinish), true);
    }
    switch (result.ending) {
        case process::Result::Ending::timedOut:
            throw CloudLaunchError(timeLimitMessage(options_.limits.timeLimit), true);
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
