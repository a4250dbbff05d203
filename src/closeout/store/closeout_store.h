#pragma once

// Locating, loading and saving a chat's closeout store: "store.json" in the folder named
// after the chat's session id under the store base. The engine never touches the file; the
// warming pass, the primer and the valve load it, let it advance, and save it whole, holding
// the chat's writer lock (closeout_store_lock.h) around the three. Every disk access but the
// lock goes through the file-system seam.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_system.h"
#include "base/files/set_aside.h"
#include "closeout/store/closeout_store_state.h"

namespace tolvin {

class CloseoutStoreLock;

namespace CloseoutStore {

inline constexpr std::int64_t currentSchemaVersion = CloseoutStoreState::kCurrentSchemaVersion;
inline constexpr const char* kFileName = "store.json";
// The base's folder of per-chat lock files (closeout_store_lock.h); never a chat's folder.
inline constexpr const char* kLockFolderName = ".locks";

// A chat's folder may be renamed aside to "<session id>.unreadable-<seconds>-<n>": the seconds
// take at most 20 characters (a signed 64-bit number) and n is below kSetAsideAttempts. A
// longer id than kMaxSessionIdBytes would make that rename fail for its length, and the
// damaged file would then be overwritten by the next save; such ids are refused like any
// other unsafe one. The lock file's "<session id>.lock" is shorter.
using ::tolvin::kSetAsideAttempts;
using ::tolvin::kSetAsideInfix;
inline constexpr std::size_t kLongestSetAsideSuffix =
    kSetAsideInfix.size() + 20 + std::string_view("-99").size();
inline constexpr std::size_t kMaxSessionIdBytes = NAME_MAX - kLongestSetAsideSuffix;

// "<application folder>/closeout".
std::string defaultBaseDirectory();

// "<base>/<sessionId>"; nothing for a session id that is not a single safe path component,
// is longer than kMaxSessionIdBytes or names the lock folder or the run files' folder
// (cloud_run_file.h): such an id never becomes a path.
std::optional<std::string> directory(std::string_view sessionId, const std::string& base);

// The chat's state, or nothing: for an unsafe session id, a missing or unreadable file (left
// as it is), and a file that does not decode, has another schema version or is larger than
// kMaxOutsideDocumentBytes (said once on standard error, and never read whole). The chat's
// folder holding such a file is renamed aside to "<session id>.unreadable-<unix seconds>" (a
// "-<n>" suffix when that is taken), never deleted, so the cloud-run and cost records in it
// survive; a failed rename is ignored. The caller then starts the chat afresh.
//
// A writer may be saving into the folder meanwhile, so the folder is set aside only under the
// chat's lock, after reading the file again under it: the loader takes the lock without
// waiting, and while another holds it (a writer, which reloads under the lock and deals with
// the file itself) or the lock file cannot be made, nothing is set aside. When the second reading
// finds a good store (a writer replaced the damaged one), that store is the answer.
std::optional<CloseoutStoreState> load(std::string_view sessionId, const std::string& base,
                                       const FileSystem& fm,
                                       std::optional<std::int64_t> nowUnixSeconds = std::nullopt);
// The same for a writer that holds the chat's lock already (the chat and base are the
// lock's): a second take of the lock would conflict with the first.
std::optional<CloseoutStoreState> load(const CloseoutStoreLock& held, const FileSystem& fm,
                                       std::optional<std::int64_t> nowUnixSeconds = std::nullopt);

// The chat's state for a reader that must change nothing (the feed's readiness, read every
// second for every chat): as load, but a damaged store is only skipped, never set aside, and
// no lock is taken.
std::optional<CloseoutStoreState> loadReadOnly(std::string_view sessionId, const std::string& base,
                                               const FileSystem& fm);

// Writes the state into the folder of its own session id, atomically, the folder 0700 and the
// file 0600. Throws std::invalid_argument for an unsafe session id, json::EncodeError for a
// number without a JSON form, std::system_error when a folder or the file cannot be written;
// the previous file stays whole in every case.
void save(const CloseoutStoreState& state, const std::string& base, const FileSystem& fm);

// Removes the chat's folder with everything in it (a symbolic link in its place is removed,
// never followed). Throws std::invalid_argument for an unsafe session id, before anything is
// touched, and std::filesystem::filesystem_error with the removal's error otherwise, also
// when there is no such folder; a failed removal leaves whatever it did not reach.
void remove(std::string_view sessionId, const std::string& base, const FileSystem& fm);

// The file's bytes for a state, and a state from bytes without judging the schema version or
// touching anything (for read-only readers). encode throws json::EncodeError.
std::string encode(const CloseoutStoreState& state);
std::optional<CloseoutStoreState> decode(const std::string& bytes);

}  // namespace CloseoutStore
}  // namespace tolvin
