#pragma once

// A background step that keeps failing (the feed written every second onto a full disk) is told
// on standard error once per cause, not at every try, and told again only once it has succeeded
// in between: never silent for ever, never a flood.

#include <exception>
#include <mutex>
#include <set>
#include <string>

namespace tolvin {

class FailureLog {
  public:
    // Each line reads "<program>: <step>: <what the error says>", the program being this
    // process's (programName()).
    explicit FailureLog(std::string step);

    // Tells of the failure unless one of the same cause was told since the last success. The
    // cause of a system error is its error code, whose text names the files involved (a
    // temporary file's name differs from one try to the next); of any other, its text. Never
    // throws: it is called from catch blocks, often after memory ran out.
    void failed(const std::exception& error) noexcept;
    // The step worked: each cause is told again when it comes back.
    void succeeded() noexcept;

  private:
    const std::string prefix_;
    std::mutex mutex_;
    std::set<std::string> told_;
};

}  // namespace tolvin
