#include "base/log/failure_log.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "base/log/program_name.h"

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

FailureLog::FailureLog(Warnings) : prefix_(programName() + ": WARNING ") {}

void FailureLog::failed(const std::exception& error) noexcept {
    try {
        tell(causeOf(error), error.what());
    } catch (...) {
        tellWithoutAllocating(error.what());
    }
}

void FailureLog::failed(const std::string& cause, const std::string& what) noexcept {
    try {
        tell(cause, what);
    } catch (...) {
        tellWithoutAllocating(what.c_str());
    }
}

void FailureLog::tell(const std::string& cause, std::string_view what) {
    {
        const std::lock_guard lock(mutex_);
        if (!told_.insert(cause).second) return;
    }
    const std::string line = prefix_ + std::string(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void FailureLog::tellWithoutAllocating(const char* what) noexcept {
    // No room to remember or to build the line: tell it in pieces.
    std::fputs(prefix_.c_str(), stderr);
    std::fputs(what, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

void FailureLog::succeeded() noexcept {
    const std::lock_guard lock(mutex_);
    told_.clear();
}

}  // namespace tolvin
