/*
 * Estimates a text's token count from its user-perceived characters, without asking the model.
 */
#include "closeout/engine/tier1_runner.h"

#include "base/text/text.h"

namespace tolvin {

std::int64_t Tier1Runner::estimatedTokens(std::string_view text) {
    std::size_t characters = text::graphemeCount(text);
    // Integer division would give 0 here; above this, it rounds down, so 11 characters give 2.
    if (characters <= 3) return 1;
    return static_cast<std::int64_t>(characters / 4);
}

}  // namespace tolvin
