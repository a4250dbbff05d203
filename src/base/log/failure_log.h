#pragma once

// A background step that keeps failing (the feed written every second onto a full disk) is told
// on standard error once per cause, not at every try, and told again only once it has succeeded
// in between: never silent for ever, never a flood.

#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tolvin {

class FailureLog {
  public:
    // Each line reads "<program>: <step>: <what the error says>", the program being this
    // process's (programName()).
    explicit FailureLog(std::string step);
    // For the engine's warnings about what it reads, which name no step: each line reads
    // "<program>: WARNING <what>".
    struct Warnings {};
    explicit FailureLog(Warnings);

    // Tells of the failure unless one of the same cause was told since the last success. The
    // cause of a system error is its error code, whose text names the files involved (a
    // temporary file's name differs from one try to the next); of any other, its text. Never
    // throws: it is called from catch blocks, often after memory ran out.
    void failed(const std::exception& error) noexcept;
    // The same for a failure known by its text alone, whose cause the caller names (a text
    // that names a temporary file differs from one try to the next).
    void failed(const std::string& cause, const std::string& what) noexcept;
    // The step worked: each cause is told again when it comes back.
    void succeeded() noexcept;

  private:
    void tell(const std::string& cause, std::string_view what);
    void tellWithoutAllocating(const char* what) noexcept;

    const std::string prefix_;
    std::mutex mutex_;
    std::set<std::string> told_;
};

}  // namespace tolvin
