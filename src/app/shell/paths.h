#pragma once

// Where the application keeps its files: the application folder with its "dev" subfolder
// rule, the names and hidden-chats files, the three markers with their exact bytes, the
// transcript root, the folder of the user's service units, and where the board page, the
// statement page and the relaunch script are found. Nothing is kept between calls: every
// answer is computed afresh. `baseDirectory` replaces the whole application folder (no
// "Tolvin" is added to it), so a caller can point the layout elsewhere; `installed` defaults
// to the install test of this process, evaluated at each call.

#include <map>
#include <optional>
#include <string>

#include "app/shell/install_layout.h"
#include "base/places/app_paths.h"
#include "base/files/file_system.h"

namespace tolvin::shellapp::Paths {

using Environment = std::map<std::string, std::string>;

inline constexpr const char* kHiddenSessionsFile = AppPaths::kHiddenSessionsFile;
inline constexpr const char* kDeskOpenMarker = AppPaths::kDeskOpenMarker;
inline constexpr const char* kDeliberateQuitMarker = AppPaths::kDeliberateQuitMarker;
inline constexpr const char* kOnboardedMarker = AppPaths::kOnboardedMarker;
inline constexpr const char* kCapabilitiesFile = AppPaths::kCapabilitiesFile;
inline constexpr const char* kReceiptFile = AppPaths::kReceiptFile;
inline constexpr const char* kDevSubfolder = AppPaths::kDevSubfolder;
// A source checkout is recognised by this file under its root.
inline constexpr const char* kCheckoutProbe = "surfaces/board.html";

// The application folder ("$XDG_DATA_HOME/Tolvin") or `baseDirectory`; creates nothing.
std::string applicationSupportDirectory(const std::optional<std::string>& baseDirectory = {});
// The same after creating it with its missing parents; a failure to create is ignored.
std::string ensureApplicationSupportDirectory(const FileSystem& fs,
                                              const std::optional<std::string>& baseDirectory = {});

// The folder of the four files that a developer's build keeps apart: `baseDirectory` or the
// application folder, then "dev" when not installed.
std::string devAwareFolder(bool installed, const std::optional<std::string>& baseDirectory = {});

std::string namesJSONPath(bool installed = isInstalled());
std::string hiddenSessionsJSONPath(bool installed = isInstalled(),
                                   const std::optional<std::string>& baseDirectory = {});
std::string deskOpenMarkerPath(bool installed = isInstalled(),
                               const std::optional<std::string>& baseDirectory = {});
std::string deliberateQuitMarkerPath(bool installed = isInstalled(),
                                     const std::optional<std::string>& baseDirectory = {});
std::string onboardedMarkerPath(const std::optional<std::string>& baseDirectory = {});

// The folder of the user's systemd units ("$XDG_CONFIG_HOME/systemd/user"), or
// `baseDirectory`; creates nothing.
std::string launchAgentsDirectory(const std::optional<std::string>& baseDirectory = {});

// Outside an installation, ZEMBER_ROOT when it is present at all (the empty text included,
// unchanged); otherwise the projects root that every other part of the system uses.
std::string transcriptRoot(const Environment& environment, const std::string& home,
                           bool installed = isInstalled());

// This process's environment as a map.
Environment processEnvironment();

}  // namespace tolvin::shellapp::Paths
