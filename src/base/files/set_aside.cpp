#include "base/files/set_aside.h"

#include <system_error>

namespace tolvin {

std::optional<std::string> setAside(const std::string& path, const FileSystem& fm,
                                    std::int64_t unixSeconds) {
    const std::string stem = path + std::string(kSetAsideInfix) + std::to_string(unixSeconds);
    for (int attempt = 0; attempt < kSetAsideAttempts; ++attempt) {
        std::string target = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        const std::error_code error = fm.renameWithoutReplacing(path, target);
        if (!error) return target;
        if (error != std::errc::file_exists && error != std::errc::directory_not_empty) break;
    }
    return std::nullopt;
}

}  // namespace tolvin
