/*
 * Names, loads and saves the scratch file of one projects root. The path joins the runtime folder,
 * the scratch folder and a hash of the root, so different roots get different files. Loading
 * decodes the file in pieces, and saving streams the encoder's pieces into an atomic write.
 */
#include "daemon/engine/persisted_state_io.h"

#include "base/places/app_paths.h"
#include "base/files/atomic_file.h"
#include "base/files/file_system.h"
#include "base/hashing/sha256.h"
#include "daemon/engine/persisted_state_codec.h"
#include "daemon/engine/scratch_file_read.h"

namespace tolvin::PersistedStateIO {

std::string scratchDirectory(const std::string& runtimeFolder) {
    return joinPath(runtimeFolder, kScratchFolderName);
}

std::optional<std::string> scratchDirectory() {
    const auto runtime = AppPaths::runtimeFolder();
    if (!runtime) return std::nullopt;
    return scratchDirectory(*runtime);
}

// The root is hashed exactly as spelled: "/a/b" and "/a/b/" give two files.
std::string pathForRoot(const std::string& scratchFolder, const std::string& root) {
    return joinPath(scratchFolder, "state-" + sha256Hex(root) + ".json");
}

std::optional<std::string> defaultPath(const std::string& root) {
    const auto folder = scratchDirectory();
    if (!folder) return std::nullopt;
    return pathForRoot(*folder, root);
}

std::optional<PersistedState> load(const std::string& path, const std::string& expectedRoot) {
    // Read in pieces: the decoded state is all a start keeps, and a long history's file would
    // otherwise be many megabytes of fresh memory to fault in before its first feed.
    return ScratchFileRead::load(path, [&](FilePieces& file) -> std::optional<PersistedState> {
        PersistedState state = PersistedStateCodec::decode(file);
        // The decoded version and root are checked as well, so a state that does not fit counts as
        // none.
        if (!ScratchFileRead::isCurrentFor(state.stateVersion, state.root, expectedRoot))
            return std::nullopt;
        return state;
    });
}

void save(const PersistedState& state, const std::string& path) {
    save(state, {state.stateVersion, state.root, state.keptOdometer}, path);
}

void save(const PersistedState& state, const PersistedStateCodec::SavedAs& as,
          const std::string& path) {
    // Mode 0600 leaves the file to its owner, as it holds paths and users' first messages.
    writeFileAtomicallyInPieces(
        path, [&](const BytesSink& write) { PersistedStateCodec::encode(state, as, write); },
        0600);
}

}  // namespace tolvin::PersistedStateIO
