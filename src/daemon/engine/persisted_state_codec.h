#pragma once

// The scratch file's JSON form. Instants are numbers of seconds since 1 January 2001 UTC;
// absent optionals are left out. Decoding is strict: every non-optional key at every level is
// required with its type, or the whole document is refused; unknown keys are ignored.

#include <string>

#include "base/files/file_pieces.h"
#include "base/json/json_doc.h"
#include "daemon/engine/persisted_state.h"

namespace tolvin::PersistedStateCodec {

// The document of encode's text, for tests that alter one.
json::Json toJson(const PersistedState& state);

// The whole text; throws json::EncodeError (a non-finite number) or json::DecodeError.
std::string encode(const PersistedState& state);
PersistedState decode(const std::string& text);
// The same, reading the text from a file a piece at a time; a failed read is a DecodeError.
PersistedState decode(FilePieces& file);

}  // namespace tolvin::PersistedStateCodec
