#pragma once

// The scratch file: one per projects root, "state-<sha256 of the root>.json" in the runtime
// folder's "zember-daemon-scratch", written whole and atomically, owner-only.

#include <optional>
#include <string>

#include "daemon/engine/persisted_state.h"
#include "daemon/engine/persisted_state_codec.h"

namespace tolvin::PersistedStateIO {

inline constexpr const char* kScratchFolderName = "zember-daemon-scratch";

// The scratch folder inside a runtime folder.
std::string scratchDirectory(const std::string& runtimeFolder);
// The runtime folder's scratch folder, or nothing when the runtime folder is refused.
std::optional<std::string> scratchDirectory();

// "<scratch folder>/state-" + the 64 lower-case hexadecimal digits of the SHA-256 of the
// root's bytes exactly as given (no normalisation: "/a" and "/a/" have different files) +
// ".json".
std::string pathForRoot(const std::string& scratchFolder, const std::string& root);
// The same in this user's runtime folder; nothing when that is refused.
std::optional<std::string> defaultPath(const std::string& root);

// The state at `path`, only when it reads, decodes, has the current version and was written for
// exactly `expectedRoot`; otherwise nothing, and the caller starts empty.
std::optional<PersistedState> load(const std::string& path, const std::string& expectedRoot);

// Writes the state atomically with mode 0600, creating missing folders (0700). Throws
// (std::system_error, json::EncodeError) on failure; a previous file then stays intact.
void save(const PersistedState& state, const std::string& path);
// The same for `state` with its version, root and kept odometer replaced by `as`: the engine's
// state saved as it stands, without a copy of every map.
void save(const PersistedState& state, const PersistedStateCodec::SavedAs& as,
          const std::string& path);

}  // namespace tolvin::PersistedStateIO
