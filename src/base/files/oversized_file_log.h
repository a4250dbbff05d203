#pragma once

// The documents left unread for their size, each told on standard error once per path
// ("<program>: skipped <path>: larger than <n> MiB"): readers ask again while a file is new (a
// version is trusted only once it settled) and for more than one figure, and the user is told
// once.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/log/failure_log.h"

namespace tolvin {

class OversizedFileLog {
  public:
    // The process's own, which reportOversizedFile tells through.
    static OversizedFileLog& shared();

    // `path` was left unread: it is larger than `maxBytes`.
    void skipped(const std::string& path, std::int64_t maxBytes) noexcept;

  private:
    std::mutex mutex_;
    // One log per path: a path is the step that failed, its size the cause.
    std::map<std::string, FailureLog, std::less<>> byPath_;
};

}  // namespace tolvin
