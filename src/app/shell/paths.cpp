#include "app/shell/paths.h"

#include <system_error>

#include "base/places/app_paths.h"
#include "base/places/projects_root.h"
#include "feed/names_store.h"

extern char** environ;

namespace tolvin::shellapp::Paths {

std::string applicationSupportDirectory(const std::optional<std::string>& baseDirectory) {
    return baseDirectory ? *baseDirectory : AppPaths::applicationFolder();
}

std::string ensureApplicationSupportDirectory(const FileSystem& fs,
                                              const std::optional<std::string>& baseDirectory) {
    std::string folder = applicationSupportDirectory(baseDirectory);
    try {
        fs.makePrivateFolder(folder);
    } catch (const std::system_error&) {
        // The writer that follows reports the failure, if any, with its own error.
    }
    return folder;
}

std::string devAwareFolder(bool installed, const std::optional<std::string>& baseDirectory) {
    const std::string folder = applicationSupportDirectory(baseDirectory);
    return installed ? folder : joinPath(folder, kDevSubfolder);
}

std::string namesJSONPath(bool installed) {
    return NamesStore::defaultPath(installed);
}

std::string hiddenSessionsJSONPath(bool installed,
                                   const std::optional<std::string>& baseDirectory) {
    return joinPath(devAwareFolder(installed, baseDirectory), kHiddenSessionsFile);
}

std::string deskOpenMarkerPath(bool installed, const std::optional<std::string>& baseDirectory) {
    return joinPath(devAwareFolder(installed, baseDirectory), kDeskOpenMarker);
}

std::string deliberateQuitMarkerPath(bool installed,
                                     const std::optional<std::string>& baseDirectory) {
    return joinPath(devAwareFolder(installed, baseDirectory), kDeliberateQuitMarker);
}

std::string onboardedMarkerPath(const std::optional<std::string>& baseDirectory) {
    return joinPath(applicationSupportDirectory(baseDirectory), kOnboardedMarker);
}

std::string launchAgentsDirectory(const std::optional<std::string>& baseDirectory) {
    if (baseDirectory) return *baseDirectory;
    return joinPath(AppPaths::configHome(), "systemd/user");
}

std::string transcriptRoot(const Environment& environment, const std::string& home,
                           bool installed) {
    if (!installed) {
        if (const auto found = environment.find("ZEMBER_ROOT"); found != environment.end()) {
            return found->second;
        }
    }
    const auto configDir = environment.find("CLAUDE_CONFIG_DIR");
    return ProjectsRoot::resolve(
        nullptr, configDir == environment.end() ? nullptr : configDir->second.c_str(), home);
}

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

}  // namespace tolvin::shellapp::Paths
