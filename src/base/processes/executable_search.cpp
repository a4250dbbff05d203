#include "base/processes/executable_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/files/file_system.h"

namespace tolvin {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> findExecutableOnPath(std::string_view name, std::string_view pathValue) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= pathValue.size()) {
        std::size_t end = pathValue.find(':', start);
        if (end == std::string_view::npos) end = pathValue.size();
        std::string_view entry = pathValue.substr(start, end - start);
        if (entry.starts_with('/') && entry.find('\0') == std::string_view::npos) {
            std::string candidate = joinPath(std::string(entry), std::string(name));
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace tolvin
