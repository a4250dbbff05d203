#include "base/log/failure_log.h"

#include "base/log/program_name.h"

#include <cstdio>
#include <system_error>
#include <utility>

namespace tolvin {
namespace {

std::string causeOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return std::string(system->code().category().name()) + ":" +
               std::to_string(system->code().value());
    }
    return error.what();
}

}  // namespace

FailureLog::FailureLog(std::string step) : prefix_(programName() + ": " + std::move(step) + ": ") {}

void FailureLog::failed(const std::exception& error) noexcept {
    try {
        {
            const std::lock_guard lock(mutex_);
            if (!told_.insert(causeOf(error)).second) return;
        }
        const std::string line = prefix_ + error.what() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // No room to remember or to build the line: tell it in pieces, without allocating.
        std::fputs(prefix_.c_str(), stderr);
        std::fputs(error.what(), stderr);
        std::fputs("\n", stderr);
    }
    std::fflush(stderr);
}

void FailureLog::succeeded() noexcept {
    const std::lock_guard lock(mutex_);
    told_.clear();
}

}  // namespace tolvin
