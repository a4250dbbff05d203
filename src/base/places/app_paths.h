#pragma once

// Where the system keeps its files on this machine: the application folder for data that
// lasts, and a private per-user runtime folder for the feed, the engine scratch and the model
// lock. The long forms take the environment's values, the user and the system's folder of
// per-user runtime folders as arguments so tests choose them; the short forms read the
// process's own.

#include <sys/types.h>

#include <optional>
#include <string>

namespace tolvin::AppPaths {

// "$XDG_DATA_HOME/Tolvin" when XDG_DATA_HOME is an absolute path (a relative one is ignored,
// as the base-directory rules say), else "<home>/.local/share/Tolvin".
std::string applicationFolder(const char* xdgDataHome, const std::string& home);
std::string applicationFolder();

// The subfolder of the application folder where a build run from its build folder keeps the
// few files that an installed program keeps at the top.
inline constexpr const char* kDevSubfolder = "dev";

// Files of the application folder that the desktop application writes (the receipt, the engine
// too). The hidden chats and the desk-open and deliberate-quit markers go in "dev" for a build
// run from its build folder.
inline constexpr const char* kHiddenSessionsFile = "hidden-sessions.json";
inline constexpr const char* kDeskOpenMarker = "desk-open.marker";
inline constexpr const char* kDeliberateQuitMarker = "deliberate-quit.marker";
inline constexpr const char* kOnboardedMarker = "onboarded.marker";
inline constexpr const char* kCapabilitiesFile = "capabilities.json";
inline constexpr const char* kReceiptFile = "receipt.json";
// Beside the receipt: each transcript's part of its figures.
inline constexpr const char* kReceiptPartsFile = "receipt-parts.json";

// "$XDG_CONFIG_HOME" when it is an absolute path, else "<home>/.config": where the user
// defaults and the user's service units live.
std::string configHome(const char* xdgConfigHome, const std::string& home);
std::string configHome();

// Where the system's own per-user runtime folders live ("<this>/<uid>").
inline constexpr const char* kRunUserBase = "/run/user";

// The runtime folder of user `uid`, the same in every process of that user whatever its
// environment, so that a desktop session's engine and one started by cron or a service lock
// the same model-lock file and write the same feed: "$XDG_RUNTIME_DIR/tolvin" when
// XDG_RUNTIME_DIR is an absolute path (a session sets it to "<runUserBase>/<uid>"), else
// "<runUserBase>/<uid>/tolvin" when that folder exists, is a folder (not a link) and belongs to
// `uid`, else "/tmp/tolvin-<uid>".
std::string runtimeFolderPath(const char* xdgRuntimeDir, uid_t uid, const std::string& runUserBase);

// Makes sure `path` is a folder that only this user can use: creates it with mode 0700 when
// missing (its parent must exist), and refuses it when it is a symbolic link, not a folder,
// or owned by another user; a folder of ours with a looser mode is set to 0700. A shared,
// predictable /tmp path would otherwise let another local user pre-create, read or block
// what we keep there. On refusal returns false and, when asked, says why.
bool ensurePrivateFolder(const std::string& path, std::string* whyNot = nullptr);

// Creates every missing folder of `path`, each with mode 0700; folders that exist are left as
// they are. Returns false when one cannot be made.
bool createMissingFolders(const std::string& path);

// The runtime folder of this process's user (XDG_RUNTIME_DIR, the effective uid and
// kRunUserBase), made sure of as above; nothing when it is refused, and then, when asked, why.
std::optional<std::string> runtimeFolder(std::string* whyNot = nullptr);

}  // namespace tolvin::AppPaths
