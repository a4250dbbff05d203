#pragma once

// The scratch file's JSON form. Instants are numbers of seconds since 1 January 2001 UTC;
// absent optionals are left out. Decoding is strict: every non-optional key at every level is
// required with its type, or the whole document is refused; unknown keys are ignored.

#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_pieces.h"
#include "base/json/json_doc.h"
#include "base/json/json_writer.h"
#include "daemon/engine/persisted_state.h"

namespace tolvin::PersistedStateCodec {

// The document of encode's text, for tests that alter one.
json::Json toJson(const PersistedState& state);

// The whole text; throws json::EncodeError (a non-finite number) or json::DecodeError.
std::string encode(const PersistedState& state);
// What a save writes in place of the state's own version, root and kept odometer, so that the
// engine's state is written as it stands instead of copied to change them.
struct SavedAs {
    std::int64_t stateVersion = PersistedState::currentVersion;
    std::string_view root;
    const std::optional<KeptOdometer>& keptOdometer;
};
// The text of `state` with those three replaced, handed to `sink` in pieces as it is written.
void encode(const PersistedState& state, const SavedAs& as, const json::Writer::Sink& sink);
PersistedState decode(const std::string& text);
// The same, reading the text from a file a piece at a time; a failed read is a DecodeError.
PersistedState decode(FilePieces& file);

}  // namespace tolvin::PersistedStateCodec
