#include "meter/parts/turn_key.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tolvin {

std::uint64_t partTurnKey(std::string_view requestId) {
    // XXH3's output is fixed across its releases since 0.8.
    const std::uint64_t hash = XXH3_64bits(requestId.data(), requestId.size());
    return hash == 0 ? 1 : hash;
}

}  // namespace tolvin
