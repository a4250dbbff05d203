#pragma once

// Where the board page, the statement page and the relaunch script are found. An installed
// program uses only its installed resource folder ("<prefix>/share/tolvin"); a build run from
// its build folder takes them from the source checkout, found through ZEMBER_REPO_ROOT, the
// source folder recorded at build time, or the current folder.

#include <optional>
#include <string>

#include "app/shell/install_layout.h"
#include "app/shell/paths.h"
#include "base/files/file_system.h"

namespace tolvin::shellapp::Paths {

struct Resource {
    const char* fileName;      // under the installed resource folder
    const char* checkoutPath;  // under the checkout's root
};

// The pages keep a folder of their own when installed: a page may load only what lies in its
// own folder, which then holds nothing but the pages and their styles and scripts.
inline constexpr Resource kBoardPage{"surfaces/board.html", "surfaces/board.html"};
inline constexpr Resource kStatementPage{"surfaces/statement.html", "surfaces/statement.html"};
inline constexpr Resource kRelaunchScript{"tolvin-resurrect.sh",
                                          "src/platform/shell/resources/tolvin-resurrect.sh"};

// The checkout root: ZEMBER_REPO_ROOT when "surfaces/board.html" exists under it; else the
// first of `buildSourceFolder` and up to seven of its parents holding that file; else the
// current folder when it holds it; else nothing.
std::optional<std::string> repoRoot(const Environment& environment, const FileSystem& fs,
                                    const std::string& buildSourceFolder,
                                    const std::string& currentFolder);
// The same with the folder recorded when this program was built and the process's own folder.
std::optional<std::string> repoRoot(const Environment& environment, const FileSystem& fs);

// Installed: the resource folder's file when it exists, else nothing. Not installed: the
// checkout root joined with the resource's path (not tested for existence), else nothing.
std::optional<std::string> resourcePath(const Resource& resource, const InstallLayout& layout,
                                        const Environment& environment, const FileSystem& fs);

std::optional<std::string> boardHTMLPath(
    const FileSystem& fs, const InstallLayout& layout = InstallLayout::ofThisProcess());
std::optional<std::string> statementHTMLPath(
    const FileSystem& fs, const InstallLayout& layout = InstallLayout::ofThisProcess());
std::optional<std::string> resurrectionAgentScriptPath(
    const FileSystem& fs, const InstallLayout& layout = InstallLayout::ofThisProcess());

}  // namespace tolvin::shellapp::Paths
