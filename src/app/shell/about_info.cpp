/*
 * Turns the build's version facts into the texts of the about panel, and finds the wordmark font's
 * file. Version and build pass from `BuildInfo` through the `AboutInfo` fallbacks into the panel's
 * options; the credits depend only on whether the wordmark font is shown.
 */
#include "app/shell/about_info.h"

namespace tolvin::shellapp {

BuildInfo BuildInfo::ofThisBuild() {
    // A macro left undefined leaves its field without a value, which the `AboutInfo` functions
    // replace.
    BuildInfo info;
#ifdef TOLVIN_VERSION
    info.shortVersion = TOLVIN_VERSION;
#endif
#ifdef TOLVIN_BUILD
    info.buildVersion = TOLVIN_BUILD;
#endif
    return info;
}

namespace AboutInfo {

std::string version(const BuildInfo& info) {
    if (info.shortVersion && !info.shortVersion->empty()) return *info.shortVersion;
    return kDevelopmentVersion;
}

std::string buildVersion(const BuildInfo& info) {
    return info.buildVersion.value_or("");
}

}  // namespace AboutInfo

namespace AboutPanel {

Options options(const BuildInfo& info) {
    const std::string version = AboutInfo::version(info);
    std::string build = AboutInfo::buildVersion(info);
    // With "1.2.0" as both version and build, the build is emptied so that the panel does not show
    // the same text twice.
    if (build == version) build.clear();
    return {kApplicationName, version, build};
}

std::vector<CreditsRun> credits(bool wordmarkFontShown) {
    std::vector<CreditsRun> runs{
        {"tolvin", RunStyle::wordmark},
        {"\n\n", RunStyle::plain},
        {"tolvin has no server, no cloud, and no way to see your chats. the work happens on "
         "your computer.",
         RunStyle::body},
    };
    if (wordmarkFontShown) {
        runs.push_back({"\n", RunStyle::plain});
        runs.push_back(
            {"wordmark set in Bespoke Stencil Extrabold (Fontshare, ITF Free Font License).",
             RunStyle::fontCredit});
    }
    return runs;
}

}  // namespace AboutPanel

namespace BespokeFont {

std::optional<std::string> resourcePath(const FileSystem& fs, const InstallLayout& layout) {
    const auto folder = layout.resourceFolder();
    if (!folder) return std::nullopt;
    const std::string path = joinPath(*folder, kFileName);
    // A path is returned only for a file that exists, so a caller can take no value as font not
    // found.
    if (!fs.exists(path)) return std::nullopt;
    return path;
}

}  // namespace BespokeFont

}  // namespace tolvin::shellapp
