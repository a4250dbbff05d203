/*
 * Implements the file-system interface over std::filesystem, plus two helpers that work on path
 * text alone. The queries use the error_code overloads, so a file-system error turns into false or
 * nothing instead of an exception.
 */
#include "base/file_system.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tolvin {

namespace fs = std::filesystem;

bool RealFileSystem::exists(const std::string& path) const {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool RealFileSystem::isDirectory(const std::string& path) const {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<std::vector<std::string>> RealFileSystem::listDirectory(const std::string& path) const {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // A failed increment also moves the iterator to the end, so the loop stops as if finished;
    // this check keeps a partial list from passing as a whole one.
    if (ec) return std::nullopt;
    return names;
}

std::optional<std::vector<std::string>> RealFileSystem::listFilesRecursively(
    const std::string& path) const {
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> files;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // The test follows links, so a link to a regular file is listed too.
        if (it->is_regular_file(typeError)) {
            // Lexically: fs::relative resolves symbolic links, which turns a linked file into
            // a path that leaves the folder.
            files.push_back(it->path().lexically_relative(path).string());
        }
    }
    if (ec) return std::nullopt;
    return files;
}

// An unset or empty HOME falls back to the password database entry of the real user id, then to
// "/".
std::string RealFileSystem::homeDirectory() const {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

const RealFileSystem& RealFileSystem::shared() {
    static const RealFileSystem instance;
    return instance;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // An empty folder adds no slash, so a relative name does not turn into a path from the root.
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string lastPathComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    // Searches backwards from the last character kept. For "a/b/" end is 3, the slash is found at
    // 1 and the result is "b". For an empty path end - 1 wraps round, so the comparison selects
    // npos.
    size_t slash = path.rfind('/', end - 1 < path.size() ? end - 1 : std::string::npos);
    if (end == 0) return "";
    if (slash == std::string::npos) return path.substr(0, end);
    // Only a path made up of slashes gets here, since the loop above keeps its first character.
    if (slash + 1 == end) return "/";
    return path.substr(slash + 1, end - slash - 1);
}

}  // namespace tolvin
