#pragma once

#include <cstdint>
#include <string_view>

namespace tolvin {

// The key of a turn's request id in a transcript's part (PartTurn::key): a 64-bit hash, never 0,
// which stands for a turn without a request id. Kept in files: the same id has the same key in
// every version.
std::uint64_t partTurnKey(std::string_view requestId);

}  // namespace tolvin
