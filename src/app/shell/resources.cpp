/*
 * Finds the files the program shows or runs. The three path functions at the end pass their
 * resource and the process environment to resourcePath, which picks the installed folder if the
 * layout has one and otherwise asks repoRoot for a checkout. A folder counts as a checkout only if
 * the probe file exists under it. Failure at any stage comes back as nothing.
 */
#include "app/shell/resources.h"

#include <filesystem>

namespace tolvin::shellapp::Paths {
namespace {

// How far above the recorded source folder a checkout root is looked for.
constexpr int kFoldersSearched = 8;

bool holdsCheckout(const std::string& folder, const FileSystem& fs) {
    return fs.exists(joinPath(folder, kCheckoutProbe));
}

// An unreadable current folder becomes "", which repoRoot skips.
std::string currentFolder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

}  // namespace

std::optional<std::string> repoRoot(const Environment& environment, const FileSystem& fs,
                                    const std::string& buildSourceFolder,
                                    const std::string& currentFolder) {
    if (const auto given = environment.find("ZEMBER_REPO_ROOT"); given != environment.end()) {
        // A variable that is empty or names a folder without the probe file is passed over, and
        // the search goes on below.
        if (!given->second.empty() && holdsCheckout(given->second, fs)) return given->second;
    }
    std::filesystem::path folder = buildSourceFolder;
    // The start folder counts as one of the eight. From "/w/t/src/app/shell" with the checkout at
    // "/w/t", the probe fails for shell, app and src and succeeds on the fourth turn. A relative
    // path runs out of parents and becomes empty, which ends the loop.
    for (int searched = 0; searched < kFoldersSearched && !folder.empty(); ++searched) {
        if (holdsCheckout(folder.string(), fs)) return folder.string();
        const auto parent = folder.parent_path();
        // The parent of "/" is "/" itself, so without this the root would be probed again until
        // the count ran out.
        if (parent == folder) break;
        folder = parent;
    }
    if (!currentFolder.empty() && holdsCheckout(currentFolder, fs)) return currentFolder;
    return std::nullopt;
}

std::optional<std::string> repoRoot(const Environment& environment, const FileSystem& fs) {
    return repoRoot(environment, fs, TOLVIN_APP_SOURCE_DIR, currentFolder());
}

std::optional<std::string> resourcePath(const Resource& resource, const InstallLayout& layout,
                                        const Environment& environment, const FileSystem& fs) {
    if (const auto folder = layout.resourceFolder()) {
        // An installed program never reaches into a checkout: what it runs and shows is only
        // what was installed with it.
        const std::string installed = joinPath(*folder, resource.fileName);
        if (fs.exists(installed)) return installed;
        return std::nullopt;
    }
    const auto root = repoRoot(environment, fs);
    if (!root) return std::nullopt;
    return joinPath(*root, resource.checkoutPath);
}

std::optional<std::string> boardHTMLPath(const FileSystem& fs, const InstallLayout& layout) {
    return resourcePath(kBoardPage, layout, processEnvironment(), fs);
}

std::optional<std::string> statementHTMLPath(const FileSystem& fs, const InstallLayout& layout) {
    return resourcePath(kStatementPage, layout, processEnvironment(), fs);
}

std::optional<std::string> resurrectionAgentScriptPath(const FileSystem& fs,
                                                       const InstallLayout& layout) {
    return resourcePath(kRelaunchScript, layout, processEnvironment(), fs);
}

}  // namespace tolvin::shellapp::Paths
