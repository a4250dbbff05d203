#include "meter/parts/part_folders.h"

namespace tolvin {
namespace {

bool isPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::optional<std::vector<std::string>> partFolderPaths(std::string_view path,
                                                        std::string_view root) {
    if (root.empty()) return std::nullopt;
    std::string prefix(root);
    if (!prefix.ends_with('/')) prefix += '/';
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view below = path.substr(prefix.size());
    // The ends of the folders below the root, outermost first.
    std::vector<std::size_t> folderEnds;
    std::size_t begin = 0;
    while (true) {
        const std::size_t slash = below.find('/', begin);
        const std::size_t end = slash == std::string_view::npos ? below.size() : slash;
        if (!isPlainComponent(below.substr(begin, end - begin))) return std::nullopt;
        if (slash == std::string_view::npos) break;
        folderEnds.push_back(slash);
        begin = slash + 1;
    }
    std::vector<std::string> folders;
    folders.reserve(folderEnds.size() + 1);
    for (auto end = folderEnds.rbegin(); end != folderEnds.rend(); ++end) {
        folders.push_back(prefix + std::string(below.substr(0, *end)));
    }
    folders.emplace_back(root);
    return folders;
}

}  // namespace tolvin
