#pragma once

// Process seams that record what they were asked to start and never start anything.

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desk/desk_processes.h"
#include "support/temp_dir.h"

namespace tolvin::desk::testing {

struct RecordingStarter final : DetachedProcessStarting {
    std::vector<process::Spec> started;
    // Executables that fail to start.
    std::vector<std::string> refused;
    bool start(const process::Spec& spec) override {
        started.push_back(spec);
        for (const auto& r : refused) {
            if (r == spec.executable) return false;
        }
        return true;
    }
};

struct RecordingRunner final : ProcessRunning {
    std::vector<process::Spec> ran;
    std::optional<process::Result> answer = process::Result{};
    // Answers of particular executables, else `answer`.
    std::map<std::string, process::Result> answers;
    std::optional<process::Result> run(const process::Spec& spec) override {
        ran.push_back(spec);
        if (answers.contains(spec.executable)) return answers.at(spec.executable);
        return answer;
    }
};

// An executable file that is never run: only its presence on PATH matters.
inline std::string installStub(const tolvin::testing::TempDir& dir, const std::string& relative) {
    const std::string path = dir.write(relative, "#!/bin/sh\nexit 99\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace tolvin::desk::testing
