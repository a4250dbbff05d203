#pragma once

#include <string>
#include <string_view>

#include "synth/rng.h"

namespace tolvin::bench {

// Identifiers shaped like the ones Claude Code and the API write.
std::string makeHex(Rng& rng, int digits);
std::string makeUuid(Rng& rng);  // version 4 layout
// `prefix` followed by `length` letters and digits, e.g. "msg_01…", "req_011C…", "toolu_01…".
std::string makeBase62(Rng& rng, std::string_view prefix, int length);

}  // namespace tolvin::bench
