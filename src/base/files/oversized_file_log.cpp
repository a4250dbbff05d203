#include "base/files/oversized_file_log.h"

#include <fmt/format.h>

namespace tolvin {

OversizedFileLog& OversizedFileLog::shared() {
    static OversizedFileLog instance;
    return instance;
}

void OversizedFileLog::skipped(const std::string& path, std::int64_t maxBytes) noexcept {
    try {
        FailureLog* log = nullptr;
        {
            const std::lock_guard lock(mutex_);
            log = &byPath_.try_emplace(path, "skipped " + path).first->second;
        }
        log->failed("too large", fmt::format("larger than {} MiB", maxBytes >> 20));
    } catch (...) {
        // No room to remember the path or to say it: the file stays skipped all the same.
    }
}

}  // namespace tolvin
