#pragma once

// The feed's time apart from its content.

#include <string>
#include <utility>

#include "feed/feed.h"

namespace tolvin {

// The engine writes the feed anew every second or two with a new "generated_at" even when
// nothing else changed. When `next` differs from `held` in nothing else, `held` takes its time
// and the answer is true; otherwise `held` is left as it was. Nothing of a large feed is copied.
inline bool takeTimeIfOnlyItDiffers(Feed& held, const Feed& next) {
    std::string heldTime = std::exchange(held.generatedAt, next.generatedAt);
    if (held == next) return true;
    held.generatedAt = std::move(heldTime);
    return false;
}

}  // namespace tolvin
