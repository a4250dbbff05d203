#pragma once

// Locating, loading and saving a chat's closeout store: "store.json" in the folder named
// after the chat's session id under the store base. The engine never touches the file; the
// warming pass, the primer and the valve load it, let it advance, and save it whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "closeout/store/closeout_store_state.h"

namespace tolvin::CloseoutStore {

inline constexpr std::int64_t currentSchemaVersion = CloseoutStoreState::kCurrentSchemaVersion;
inline constexpr const char* kFileName = "store.json";
// The base's folder of per-chat lock files (closeout_store_lock.h); never a chat's folder.
inline constexpr const char* kLockFolderName = ".locks";

// "<application folder>/closeout".
std::string defaultBaseDirectory();

// "<base>/<sessionId>"; nothing for a session id that is not a single safe path component
// (or names the lock folder): such an id never becomes a path.
std::optional<std::string> directory(std::string_view sessionId, const std::string& base);

// The chat's state, or nothing: for an unsafe session id, a missing or unreadable file (left
// as it is), and a file that does not decode or has another schema version. The chat's
// folder holding such a file is renamed aside to "<session id>.unreadable-<unix seconds>" (a
// "-<n>" suffix when that is taken), never deleted, so the cloud-run and cost records in it
// survive; a failed rename is ignored. The caller then starts the chat afresh.
std::optional<CloseoutStoreState> load(std::string_view sessionId, const std::string& base,
                                       std::optional<std::int64_t> nowUnixSeconds = std::nullopt);

// Writes the state into the folder of its own session id, atomically, the folder 0700 and the
// file 0600. Throws std::invalid_argument for an unsafe session id, json::EncodeError for a
// number without a JSON form, std::system_error when a folder or the file cannot be written;
// the previous file stays whole in every case.
void save(const CloseoutStoreState& state, const std::string& base);

// Removes the chat's folder with everything in it (a symbolic link in its place is removed,
// never followed). Throws std::invalid_argument for an unsafe session id, before anything is
// touched, and std::filesystem::filesystem_error with the removal's error otherwise, also
// when there is no such folder; a failed removal leaves whatever it did not reach.
void remove(std::string_view sessionId, const std::string& base);

// The file's bytes for a state, and a state from bytes without judging the schema version or
// touching anything (for read-only readers). encode throws json::EncodeError.
std::string encode(const CloseoutStoreState& state);
std::optional<CloseoutStoreState> decode(const std::string& bytes);

}  // namespace tolvin::CloseoutStore
